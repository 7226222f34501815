// The loopback tests' capture buffer: conventional memory that the signal
// processor can reach by its physical address, and the 4 KB-aligned address
// inside it that the processor is given.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern plat::Handle CapturedAudioDataBufferSelector;
extern uint32_t CapturedAudioDataBuffer;  // linear (= physical) address of the block
extern uint32_t CaptureBufferAddress;     // the aligned address handed to the processor

// 0, or 1 (with a message) when no conventional memory is left.
int AllocateCaptureBuffer();
void FreeCaptureBuffer();
// Zeroes the block from the aligned address to its end.
void ClearCaptureBuffer();
// The 16-bit word at `offset` bytes from the aligned address.
int16_t capturedWord(uint32_t offset);
// Back to the start state (no buffer held).
void resetCaptureBuffer();
