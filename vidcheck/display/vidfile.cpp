#include "vidcheck/display/vidfile.h"

#include "vidcheck/board/board.h"
#include "vidcheck/clock/clocks.h"
#include "vidcheck/display/tvp3026.h"
#include "vidcheck/run/vidcheck.h"

VideoParams videoParams = {100000, 24, 136, 144, 0, 1024, 3, 6, 29, 0, 768, 8};

// Porches and sync widths per resolution: H front, sync, back, overscan;
// V front, sync, back, overscan.
const uint16_t modeTimingTable[7][8] = {
    {32, 32, 128, 0, 9, 3, 28, 0},    {24, 72, 80, 0, 7, 7, 35, 0},    {64, 128, 64, 0, 33, 6, 19, 0},
    {32, 128, 160, 0, 3, 6, 29, 0},   {32, 128, 128, 0, 4, 10, 24, 0}, {64, 128, 256, 0, 10, 6, 42, 0},
    {32, 160, 256, 0, 10, 8, 48, 0},
};

void loadModeTiming() {
  const uint16_t* row = modeTimingTable[resIndex];
  VideoParams& p = videoParams;
  p.hFrontPorch = row[0];
  p.hSync = row[1];
  p.hBackPorch = row[2];
  p.hOverscan = row[3];
  p.vFrontPorch = row[4];
  p.vSync = row[5];
  p.vBackPorch = row[6];
  p.vOverscan = row[7];
  p.hDisp = currentBoard->xRes;
  p.vDisp = currentBoard->yRes;
  p.pixelWidth = currentBoard->pw;
  uint32_t h = p.hFrontPorch + p.hSync + p.hBackPorch + p.hOverscan + p.hDisp;
  uint32_t v = p.vFrontPorch + p.vSync + p.vBackPorch + p.vOverscan + p.vDisp;
  p.clock = vRefresh * h * v / 1000;
  sysInfo.pixelClock = p.clock;
}

// The CRTC computation is not built yet.
void calculCrtcParam() {}

int setClockFreq(int32_t kHz, int clockSelector, int) {
  switch (currentBoard->dacType) {
    case 9:
    case 10: return setTVP3026Freq(kHz, clockSelector);
    case 11: return setGarnetFreq(kHz, clockSelector);
    default: return 1;
  }
}

void resetVidfile() { videoParams = {100000, 24, 136, 144, 0, 1024, 3, 6, 29, 0, 768, 8}; }
