// Video timing of the tested mode and its CRTC programming.
#pragma once

#include <cstdint>

struct VideoParams {
  uint32_t clock;
  uint32_t hFrontPorch, hSync, hBackPorch, hOverscan, hDisp;
  uint32_t vFrontPorch, vSync, vBackPorch, vOverscan, vDisp;
  uint32_t pixelWidth;
};

extern VideoParams videoParams;
extern const uint16_t modeTimingTable[7][8];

void loadModeTiming();
void calculCrtcParam();
// The one entry for every clock change: dacType 9 and 10 go to the TVP3026,
// 11 to the integrated PLLs; any other type is refused (1).
int setClockFreq(int32_t kHz, int clockSelector, int unused);
void resetVidfile();
