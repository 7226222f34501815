// The external TVP3026 RAMDAC of the oldest boards: its clocks and modes.
#pragma once

#include <cstdint>

constexpr int32_t tvpRef = 14318;
constexpr int32_t tvpVcoMin = 110000;
constexpr int32_t tvpVcoMax = 220000;

// The copy of the miscellaneous output register (bits 2-3 select the clock).
extern uint8_t miscOutput;
// Set while a memory-clock change borrows the pixel PLL.
extern uint8_t inClockSwitch;
// Raised when a PLL programmed here did not lock (while bit 3 of pllFlags is
// set); the test sequence checks it between the tests.
extern uint8_t pllUnlockFlag;

struct TvpPll {
  int32_t n, m, p, fout;
};

int setTVP3026Freq(int32_t kHz, int32_t clock);
int32_t readTvp3026Freq(int32_t clock);
int initTVP3026(int mode);
int initTVP3026Interleave();
int initTVP3026NonInterleave();
// The VCO target for `kHz`, with the post-divider in `p`.
int32_t calculP(int32_t kHz, int32_t& p);
// The best N, M, P for `kHz`; false when no setting keeps the VCO in range.
bool searchTvpPll(int32_t kHz, TvpPll& out);
int pollDacLock(uint32_t index);
void resetTvp3026();
