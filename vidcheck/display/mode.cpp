#include "vidcheck/display/mode.h"

// The mode switch is not built yet: the board is left as the video BIOS set it.
int switchMode(int) { return 0; }
int setHiRes() { return switchMode(1); }
int setVga() { return switchMode(4); }
void resetMode() {}
