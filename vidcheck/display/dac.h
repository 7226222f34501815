// The DAC built into the newer chips (dacType 11): power-up, set-up for
// high-resolution and VGA display, output routing, second-DAC current; and
// the palette of every board.
#pragma once

#include <cstdint>

struct DacEntry {
  uint8_t red, green, blue;
};

int setIntegratedDacMode(int vga);
int powerUpDac();
int enableHiResDac();
int enableVgaDac();
int crtcDacSelect(int output, int source);
int dac2CurrentIntensity(int level);
void wrDacLut(uint32_t start, const DacEntry* table, uint32_t patternLength, uint32_t count);
void rdDacLut(uint32_t start, uint8_t* buffer, uint32_t count);
void initLutStd();
// The standard palette for a pixel width and DAC (256 entries).
void buildLutStd(DacEntry* table, uint32_t pw, uint8_t dacType);
