// The frame-buffer memory test: pseudo-random data written over the whole
// frame buffer and read back, then its complement, then a byte pass per bank.
#pragma once

#include <cstdint>

#include "vidcheck/platform/window.h"

// The generator state; both words start at fixed non-zero values.
extern uint32_t rndX, rndY;

// The first element the last memIntTest found wrong: its offset in the frame
// buffer, its width in bytes, the value written and the value read (both
// under the comparison's mask). width 0: none.
struct MemFailure {
  uint32_t offset, width, written, read;
};
extern MemFailure memFailure;

uint32_t nextRandom();
int memIntTest();
void fillRndVram(MappedWindow window, uint32_t size, char accessType, int complement);
uint32_t verRndVram(MappedWindow window, uint32_t size, char accessType, int complement, uint32_t mask);
// Compares from *position on; returns 1 at the first mismatch, 0 after the
// last element, with *position at the element it stopped at.
int verRndV(MappedWindow window, uint32_t* position, uint32_t size, char accessType, int complement, uint32_t mask);
void resetMemtest();
