// The analysis of one captured channel: the working record and its steps.
#pragma once

#include <cstdint>

#include "sndcheck/analysis/audio_data.h"

// Step-failure bits of a channel's errorCode.
enum : uint32_t {
  kDspInitFailed = 0x001,
  kDspAllocFailed = 0x002,
  kDspCopyFailed = 0x004,
  kDspNormaliseFailed = 0x008,  // no such step in this pipeline; kept for the report
  kDspWindowFailed = 0x010,
  kDspZeroPadFailed = 0x020,
  kDspFftFailed = 0x040,
  kDspMagnitudeFailed = 0x080,
  kDspLevelsFailed = 0x100,
};

// Comparison bits: left channel, then the right channel's (<< 3).
enum : uint32_t {
  kLeftFreqFailed = 0x200,
  kLeftLevelFailed = 0x400,
  kLeftThdnFailed = 0x800,
  kRightFreqFailed = 0x1000,
  kRightLevelFailed = 0x2000,
  kRightThdnFailed = 0x4000,
};

// analyseAudio's result bits.
enum : uint32_t {
  kLeftStepFailed = 0x80,
  kLeftOutOfTolerance = 0x40,
  kRightStepFailed = 0x20,
  kRightOutOfTolerance = 0x10,
};

struct DspStruct {
  uint32_t fftSize;
  uint32_t window;
  float fullScale;
  uint32_t averages;
  float* stream;
  float sampleRate;
  uint32_t sampleCount;
  bool streamAllocated;
  float* xr;
  bool xrAllocated;
  float* xi;
  bool xiAllocated;
  float level, frequency, h2, h3, h4, h5, noise, thd, thdn;
};

// Copies the stream into xr scaled to full scale, ceil(pad/2) zeros in front
// and floor(pad/2) behind; false when the stream is longer than the FFT.
bool zeroPadChannel(DspStruct& d);

// The step-failure line the loopback report prints for one errorCode bit
// (0x001 .. 0x100), or nullptr.
const char* dspStepMessage(uint32_t bit);
