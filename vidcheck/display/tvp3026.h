// The external TVP3026 RAMDAC of the oldest boards: its clocks and modes.
#pragma once

#include <cstdint>

int setTVP3026Freq(int32_t kHz, int32_t clock);
