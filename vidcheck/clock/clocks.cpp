#include "vidcheck/clock/clocks.h"

// Not built yet: no PLL is programmed.
int setGarnetFreq(int32_t, int) { return 0; }
