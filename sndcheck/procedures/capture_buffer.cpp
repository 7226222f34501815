#include "sndcheck/procedures/capture_buffer.h"

#include <cstdio>

plat::Handle CapturedAudioDataBufferSelector = 0;
uint32_t CapturedAudioDataBuffer = 0;
uint32_t CaptureBufferAddress = 0;

namespace {
// Asked for as 0x8FFF bytes, that is 0x8FF whole paragraphs (36848 bytes).
constexpr uint32_t kCaptureBufferBytes = (0x8FFF >> 4) << 4;
constexpr uint32_t kAlignment = 0x1000;
}  // namespace

int AllocateCaptureBuffer() {
  uint16_t segment = 0;
  plat::Handle selector = 0;
  if (plat::allocDosBuffer(kCaptureBufferBytes, &segment, &selector) != 0) {
    std::printf("Can not get memory for CapturedAudioDataBuffer.\n");
    return 1;
  }
  CapturedAudioDataBufferSelector = selector;
  CapturedAudioDataBuffer = static_cast<uint32_t>(segment) * 16;
  uint32_t base = 0;
  if (plat::segmentBase(selector, &base) != 0)
    std::printf("clooptst:  error in get_seg_base_addr().\n");
  else if (base != CapturedAudioDataBuffer)
    std::printf("clooptst:  error; BaseAddress does not agree with ptrCapturedAudioDataBuffer.\n");
  CaptureBufferAddress = (CapturedAudioDataBuffer + kAlignment - 1) & ~(kAlignment - 1);
  return 0;
}

// Zeroes the part of the block from the aligned address on, where the
// processor writes: a capture that never reaches memory leaves silence, not
// what an earlier user of the block left there.
void ClearCaptureBuffer() {
  for (uint32_t at = CaptureBufferAddress - CapturedAudioDataBuffer; at + 4 <= kCaptureBufferBytes; at += 4)
    plat::pokeDword(CapturedAudioDataBufferSelector, at, 0);
}

void FreeCaptureBuffer() {
  if (plat::freeDosBuffer(CapturedAudioDataBufferSelector) != 0)
    std::printf("clooptst:  error in free_dos_mem( CapturedAudioDataBufferSelector ).\n");
  resetCaptureBuffer();
}

int16_t capturedWord(uint32_t offset) {
  const uint32_t inBlock = CaptureBufferAddress - CapturedAudioDataBuffer + offset;
  return static_cast<int16_t>(plat::peekWord(CapturedAudioDataBufferSelector, inBlock));
}

void resetCaptureBuffer() {
  CapturedAudioDataBufferSelector = 0;
  CapturedAudioDataBuffer = 0;
  CaptureBufferAddress = 0;
}
