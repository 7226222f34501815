// Applying PINS defaults to the board: reference clock, clock sets, clock
// dividers and memory-controller values per chip generation.
#pragma once

#include <cstdint>

// The Topaz-class clock mode of the program (a ClockMode); NO_CLOCK at start.
extern uint8_t topazClockMode;
// 1 until the CRTC2 clock source has been chosen once in this run.
extern uint8_t crtc2ClockChoicePending;

// 0 selects the chip's default reference (14318 kHz on Cobalt and Garnet,
// 27000 kHz otherwise) and clears the record's already-set flag; a nonzero
// value is stored, marked set, and used.
void setFref(int32_t kHz);
// Sets only the program-wide reference.
void setFrefValue(int32_t kHz);

// Brings clocks, dividers and memory-controller values in line with the
// board's PINS data and the mode now set.
int applyPinsDefaults();
// Acquires PINS again (ROM, then shadow); neither argument changes anything.
void verifyPixelClockFromPins(uint32_t kHz, uint32_t pw);

// The appliers, per generation.
int setDefaultFromBiosPinsTopaz();
int setDefaultFromBiosPinsQuartz();
int setDefaultFromBiosPins();  // Jasper and Marble
int setDefaultFromBiosPinsGarnet();
int checkTopazDefaultsSet();

// Clock sets: Quartz (mode given), Marble (mode chosen from the board's mode),
// Topaz-class (mode given). All return 0.
int setClockAndDividers(int mode);
int setClockAndDividers();
int setClockAndDividersTopaz(int mode);
void setMemoryConfigTopaz();
void setMemoryConfigQuartz();
// Cobalt and Garnet GCLK from PINS version 2 by memory size in MB.
void setGclockFromPin(int megabytes);

// The CRTC2 clock source of Topaz-class boards (5 or 0); the second display
// controller's code takes the request from here.
void selectCrtc2ClockSource(int source);
extern int crtc2ClockSource;  // the last source asked for; -1 none

void resetConfig();
