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

// Every wrong element of a pass over the whole memory with the test's
// patterns (the dword fill and its complement from the test's start, then
// the byte pass of each bank): how many, the lowest and highest offsets, and
// the data-bus lines (0..63: the element's byte within its aligned 8 bytes
// x 8 + its bit) that read wrong.
struct MemoryMap {
  bool mapped;
  uint32_t errors, firstOffset, lastOffset;
  uint64_t failingLines;
};
extern MemoryMap memoryMap;
// Fills memoryMap; run after memIntTest failed. The generator ends as it began.
void mapMemoryFaults();

uint32_t nextRandom();
int memIntTest();
void fillRndVram(MappedWindow window, uint32_t size, char accessType, int complement);
uint32_t verRndVram(MappedWindow window, uint32_t size, char accessType, int complement, uint32_t mask);
// Compares from *position on; returns 1 at the first mismatch, 0 after the
// last element, with *position at the element it stopped at.
int verRndV(MappedWindow window, uint32_t* position, uint32_t size, char accessType, int complement, uint32_t mask);
void resetMemtest();
