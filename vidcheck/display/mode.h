// Switching a board between VGA and its own high-resolution mode.
#pragma once

// Mode codes of switchMode.
enum { MODE_HI_RES = 1, MODE_NONE = 2, MODE_VGA = 4 };

// The mode of the last switchMode call that got past its entry checks.
extern int lastSwitchMode;

int switchMode(int mode);
int setHiRes();
int setVga();
int setDacForMode();
void resetMode();
