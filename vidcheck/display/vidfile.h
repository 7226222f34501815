// Video timing of the tested mode and its CRTC programming.
#pragma once

#include <cstdint>

struct VideoParams {
  uint32_t clock;
  uint32_t hFrontPorch, hSync, hBackPorch, hOverscan, hDisp;
  uint32_t vFrontPorch, vSync, vBackPorch, vOverscan, vDisp;
  uint32_t pixelWidth;
};

// The mode asked for: its row of modeTimingTable (by X resolution) and its
// vertical refresh rate in Hz, which a run starts with at DEFAULT_V_REFRESH.
constexpr uint16_t DEFAULT_V_REFRESH = 72;
extern uint16_t vRefresh;
extern uint8_t resIndex;

extern VideoParams videoParams;
extern const uint16_t modeTimingTable[7][8];
// The last computed or programmed CRTC registers 0x00..0x18 and CRTC
// extension registers 0..8.
extern uint8_t crtcTab[25];
extern uint8_t crtcExt[9];
// Pixels per character clock in units of 8 (2 on a dual-interleaved Flint at
// 8 or 24 bits per pixel), for the last computation.
extern uint32_t hCharDivider;

void loadModeTiming();
void calculCrtcParam();
uint32_t choosePitch(uint32_t chipId, uint32_t xRes, uint32_t pixelWidth);
void getVidRes(uint32_t* x, uint32_t* y, uint32_t* pw, uint32_t* interlaced);
void writeVidPar(int unused);
int setOrigin(uint32_t origin, uint32_t zOrigin);
int setVirtualPitch(uint32_t pitch);
void setScaleFactor(uint32_t pixelWidth);
int setPwidth(uint32_t pixelWidth);
// The one entry for every clock change: dacType 9 and 10 go to the TVP3026,
// 11 to the integrated PLLs; any other type is refused (1).
int setClockFreq(int32_t kHz, int clockSelector, int unused);
void resetVidfile();
