// Clock sources and PLL programming of the boards with integrated PLLs.
#pragma once

#include <cstdint>

// Clock and source identifiers, by their position in the clock-name table.
enum ClockId {
  CLK_PLLA = 0,
  CLK_PLLB = 1,
  CLK_PLLC = 2,
  CLK_SYSCLK = 3,
  CLK_PCI = 4,
  CLK_PIXCLK = 5,
  CLK_MCLK = 6,
  CLK_GCLK = 7,
  CLK_VDCLK = 8,
  CLK_WCLK = 9,
  CLK_AGPDLL = 10,
  CLK_VIDPLL = 11,
};
extern const char* const clockNames[12];

// `which` bits of selectSystemClockSource.
enum { WHICH_MCLK = 1, WHICH_GCLK = 2, WHICH_WCLK = 4, WHICH_ALL = 0xFF };

// clock: 0, 1, 2 pixel PLL sets A, B, C; 3 system PLL; 4 video PLL.
int setGarnetFreq(int32_t kHz, int clock);
int setTopazFreq(int32_t kHz, int clock);
int programPixelPll(uint32_t m, uint32_t n, uint32_t p, uint32_t s, int set);
int programSystemPll(uint32_t m, uint32_t n, uint32_t p, uint32_t s);
int programVideoPll(uint32_t m, uint32_t n, uint32_t p, uint32_t s);
int selectPixelPllSet(int set);
void selectSystemClockSource(int source, int which);
int getClockSource(int clock);
// The clock's share of its source in ninetieths (90 = undivided).
uint32_t clockDividerRatio(int clock);
// Unlocked readings out of 100 of the PLL's status.
int pllTopazLockState(int clock);
// The P register byte: loop-filter range and post divider as the chip takes them.
uint8_t pllPByte(uint32_t p, uint32_t s);
