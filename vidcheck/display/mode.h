// Switching a board between VGA and its own high-resolution mode.
#pragma once

int switchMode(int mode);
int setHiRes();
int setVga();
void resetMode();
