// The test procedures: each prints its verdict through reportLine and returns
// 0 for a pass or its failure code.
#pragma once

#include <cstdint>
#include <span>

#include "sndcheck/analysis/dsp.h"
#include "sndcheck/device/sx_device.h"
#include "sndcheck/run/run_settings.h"

// The result bits of the last test procedure, as its report lines decode
// them (the run flow hands them to the machine-readable report).
extern uint32_t procedureBits;

// A bit of a procedure's result and what it means, as the report lines say it.
struct ResultBit {
  uint32_t mask;
  const char* meaning;
};
using ResultBits = std::span<const ResultBit>;

// Each procedure beside its test type and its result bits, declared once:
// the type is the code the procedure fails with (and its kind's row's type);
// the procedure sets the bits and prints its report lines from them; the
// machine-readable report names each set bit by its meaning here (a kind's
// row points at the table).

constexpr uint32_t kDigitalTest = 0x10;
uint32_t runDigitalTest(SXDevice* device);
namespace digital_bits {
constexpr uint32_t kIdentityWrong = 0x100, kSampleRamWrong = 0x800;
constexpr ResultBit kMeanings[] = {{kIdentityWrong, "identity mirror wrong"},
                                   {kSampleRamWrong, "sample RAM failure"}};
}  // namespace digital_bits

constexpr uint32_t kJoystickTest = 0x20;
uint32_t runJoystickTest(SXDevice* device, const JOYSTICK_TEST* test);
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

constexpr uint32_t kMidiTest = 0x30;
uint32_t runMidiTest(SXDevice* device, const MIDI_TEST* test);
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

constexpr uint32_t kAudibleTest = 0x40;
uint32_t runAudibleTest(SXDevice* device, const AUDIBLE_TEST* test);
// The audible test's set-up; its answer is its code alone.
namespace audible_bits {
constexpr uint32_t kOpenFailed = 0x100, kMixerFailed = 0x200;
constexpr ResultBit kMeanings[] = {{kOpenFailed, "device could not be opened for streaming"},
                                   {kMixerFailed, "mixer set-up failed"}};
}  // namespace audible_bits

// The entry of both loopback tests (audio and CD), told apart by the
// record's type; a failure adds the input source's code to it.
constexpr uint32_t kLoopbackTest = 0x80, kCdLoopbackTest = 0xC0;
uint32_t reportLoopbackTest(SXDevice* device, const LOOPBACK_TEST* test);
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

// The mixer set-up the tone tests start from: nothing recorded, every output
// muted, both channels.
constexpr MixerSetup kMixerTemplate = {"", 0, "", 0, kBothChannels};

// 0 when the record's tone parameters suit a capture on this device.
uint32_t checkToneParameters(SXDevice* device, const AudioDataParams* params);
uint32_t runLoopbackTest(SXDevice* device, const LOOPBACK_TEST* test);
// What checkToneParameters found: stereo or mono, and samples per tone period.
extern int loopbackStereo;
extern uint32_t samplesPerPeriod;
// The loopback tests' module state back to its start.
void resetLoopbackState();

// Joystick time limits in µs for a rate (0..3).
struct JoystickLimits {
  uint16_t maxTime;
  uint16_t minTime;
};
JoystickLimits joystickLimits(int rate);

// The MIDI interrupt handler's state: the saved interrupt status word.
extern volatile uint32_t midiInterruptStatus;
// Interrupt vector of an interrupt line (0..7 on 0x08.., 8..15 on 0x70..).
int irqVector(int irq);
