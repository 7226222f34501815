// Hardware facts of the ORB chips as the bench models them: how each chip
// lays out its base registers, how large its apertures and ROM are, and
// whether its DAC is built in.
#pragma once

#include <cstdint>
#include <string>

#include "bench/core/internal.h"

namespace bench {

enum class OrbFamily { Basalt, Cobalt, Garnet, Flint, Jasper, Marble, Quartz, Topaz };

struct OrbChip {
  uint16_t deviceId;
  OrbFamily family;
  const char* familyName;
  const char* busForm;  // "PCI", "AGP" or ""
};

const OrbChip* findOrbChip(uint16_t deviceId);

// Layout of one chip at one revision.
struct OrbLayout {
  uint8_t ctrlBar;       // configuration offset of the 16 KB control aperture
  uint8_t fbBar;         // configuration offset of the frame-buffer aperture
  uint32_t fbAperture;   // bytes decoded by the frame-buffer aperture
  bool hasIload;         // an 8 MB image-load aperture at offset 0x18
  uint32_t romSize;      // expansion ROM size
  bool externalDac;      // the DAC is a separate chip on the board
  bool hasCrtc2;         // a second display controller at 0x3C10..0x3C5B
  bool pllNew;           // the newest PLL and clock layout (Quartz from 0x80, Topaz)
  int pinsVersion;       // version of the board data block in the video BIOS
};

OrbLayout orbLayout(const OrbChip& chip, uint8_t revision);

}  // namespace bench
