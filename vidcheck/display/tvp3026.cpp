#include "vidcheck/display/tvp3026.h"

// Not built yet: reports failure so no caller takes the clock as set.
int setTVP3026Freq(int32_t, int32_t) { return 1; }
