// Engine features: a per-board copy of its chip's capability template.
#pragma once

#include <cstdint>

struct GeFeatures {
  uint16_t z32Allowed;
  uint32_t ctrlBarReg;
  uint32_t fbBarReg;
  uint32_t fbWindowSize;
  uint32_t romSize;
  uint16_t hasAlphaStipple;
  uint16_t hasFog;
  uint16_t hasSpecular;
  uint16_t hasAlphaBlend;
  uint16_t hasFog2;
  uint16_t iloadFormat14;
  uint16_t pci66;
  uint16_t manualIdump;
  uint16_t dac06ThreeBits;
  uint16_t usesDstorg;
  uint16_t blitRplToRstr;
  uint16_t hasCrtc2;
  uint16_t pllNewA;
  uint16_t pllNewB;
  uint16_t hasPowerModes;
  uint16_t hasDac2Intensity;
  uint16_t hasDac2;
  uint16_t hasThirdOutput;
};

void setGeFeatures(int slot, uint32_t chipId, int bus, int device);
// The template a chip gets (exposed for tests).
const GeFeatures& featuresTemplate(uint32_t chipId, uint8_t revision);
