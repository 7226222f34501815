// Applying PINS defaults to the board: the reference clock setters.
#pragma once

#include <cstdint>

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
