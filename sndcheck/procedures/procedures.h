// The test procedures: each prints its verdict through reportLine and returns
// 0 for a pass or its failure code.
#pragma once

#include <cstdint>

#include "sndcheck/device/sx_device.h"
#include "sndcheck/procedures/result_bits.h"
#include "sndcheck/run/run_settings.h"

uint32_t runDigitalTest(SXDevice* device);
uint32_t runJoystickTest(SXDevice* device, const JOYSTICK_TEST* test);
uint32_t runMidiTest(SXDevice* device, const MIDI_TEST* test);
uint32_t runAudibleTest(SXDevice* device, const AUDIBLE_TEST* test);
// The entry of both loopback tests (audio and CD).
uint32_t reportLoopbackTest(SXDevice* device, const LOOPBACK_TEST* test);

// The result bits of the last test procedure, as its report lines decode
// them (the run flow hands them to the machine-readable report).
extern uint32_t procedureBits;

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
