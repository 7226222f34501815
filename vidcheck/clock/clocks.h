// Clock sources and PLL programming of the boards with integrated PLLs.
#pragma once

#include <cstdint>

// clock: 0, 1, 2 pixel PLL sets A, B, C; 3 system PLL; 4 video PLL.
int setGarnetFreq(int32_t kHz, int clock);
