// The result bits of each test procedure, declared once: the procedure sets
// them and prints its report lines from them; the machine-readable report
// names each set bit by its meaning here (a kind's row points at its table).
#pragma once

#include <cstdint>
#include <span>

#include "sndcheck/analysis/dsp.h"

// A bit of a procedure's result and what it means, as the report lines say it.
struct ResultBit {
  uint32_t mask;
  const char* meaning;
};
using ResultBits = std::span<const ResultBit>;

namespace digital_bits {
constexpr uint32_t kIdentityWrong = 0x100, kSampleRamWrong = 0x800;
constexpr ResultBit kMeanings[] = {{kIdentityWrong, "identity mirror wrong"},
                                   {kSampleRamWrong, "sample RAM failure"}};
}  // namespace digital_bits

namespace joystick_bits {
constexpr uint32_t kButtonError = 0x01, kDischargedEarly = 0x02, kStillRunning = 0x04;
// Which of the two timings failed; the native one failing skips the legacy one.
constexpr uint32_t kNativeFailed = 0x10, kLegacyFailed = 0x20;
constexpr ResultBit kMeanings[] = {{kButtonError, "button state wrong"},
                                   {kDischargedEarly, "axis discharged too soon"},
                                   {kStillRunning, "axis still running at the maximum time"},
                                   {kNativeFailed, "native test failed"},
                                   {kLegacyFailed, "legacy test failed"}};
}  // namespace joystick_bits

namespace midi_bits {
constexpr uint32_t kNoInterrupt = 0x01, kNothingReceived = 0x02, kWrongByte = 0x04, kNotSent = 0x08;
// Which loopback failed; the internal one failing skips the external one.
constexpr uint32_t kInternalFailed = 0x100, kExternalFailed = 0x200;
constexpr ResultBit kMeanings[] = {{kNoInterrupt, "no PCI interrupt on MIDI input"},
                                   {kNothingReceived, "nothing received"},
                                   {kWrongByte, "wrong byte received"},
                                   {kNotSent, "byte could not be sent"},
                                   {kInternalFailed, "internal loopback failed"},
                                   {kExternalFailed, "external loopback failed"}};
}  // namespace midi_bits

// The audible test's set-up; its answer is its code alone.
namespace audible_bits {
constexpr uint32_t kOpenFailed = 0x100, kMixerFailed = 0x200;
constexpr ResultBit kMeanings[] = {{kOpenFailed, "device could not be opened for streaming"},
                                   {kMixerFailed, "mixer set-up failed"}};
}  // namespace audible_bits

// Both loopback tests: the procedure's own bits and those of the analysis
// in between (dsp.h).
namespace loopback_bits {
constexpr uint32_t kInvalidParameters = 0x0002, kOpenFailed = 0x0100, kMixerFailed = 0x0200, kNoMemory = 0x1000;
constexpr ResultBit kMeanings[] = {{kInvalidParameters, "invalid or incompatible parameters"},
                                   {kRightOutOfTolerance, "right channel out of tolerance"},
                                   {kRightStepFailed, "right channel analysis step failed"},
                                   {kLeftOutOfTolerance, "left channel out of tolerance"},
                                   {kLeftStepFailed, "left channel analysis step failed"},
                                   {kOpenFailed, "device could not be opened for streaming"},
                                   {kMixerFailed, "mixer set-up failed"},
                                   {kNoMemory, "no memory for the recording"}};
// The analysis steps by their bit in a channel's errorCode.
constexpr ResultBit kSteps[] = {{kDspInitFailed, "initialise"},       {kDspAllocFailed, "allocate"},
                                {kDspCopyFailed, "copy and convert"},  {kDspNormaliseFailed, "normalise"},
                                {kDspWindowFailed, "window"},          {kDspZeroPadFailed, "zero-pad"},
                                {kDspFftFailed, "fft"},                {kDspMagnitudeFailed, "magnitude"},
                                {kDspLevelsFailed, "levels"}};
}  // namespace loopback_bits
