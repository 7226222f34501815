// Joystick: times the game port's axis one-shots, first through the chip's
// own joystick registers, then through the legacy port 0x200.
#include "platform/platform.h"
#include "sndcheck/device/registers.h"
#include "sndcheck/device/timing.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/report.h"

namespace {

using namespace joystick_bits;
constexpr uint16_t kLegacyPort = 0x200;
constexpr uint32_t kButtons = 0xF0, kAxes = 0x0F;
constexpr int kAdapterLoopback = 1, kAdapterButtonsHigh = 2;
// Nominal one-shot times in microseconds, indexed by the two-bit rate. Entry 3 is the shortest and
// also supplies the lower limit for every rate.
constexpr uint16_t kBaseTimes[4] = {951, 515, 297, 137};

// The joystick port as the chip's register or as the legacy I/O port.
struct GamePort {
  SXHardware* hw;
  bool legacy;
  uint32_t read() const { return legacy ? plat::inByte(kLegacyPort) : hw->ReadRegister(kBa0JoystickPort); }
  // On the legacy port it is the write that starts the one-shots, whatever its value.
  void start() const {
    if (legacy) plat::outByte(kLegacyPort, 0);
    else hw->WriteRegister(kBa0JoystickPort, 0);
  }
};

// The loopback adapter must show all four button bits low, the other known type all four high; an
// adapter type other than 1 or 2 skips the check.
uint32_t checkButtons(uint32_t port, int adapter) {
  if (adapter == kAdapterLoopback && (port & kButtons)) return kButtonError;
  if (adapter == kAdapterButtonsHigh && (port & kButtons) != kButtons) return kButtonError;
  return 0;
}

// One timing of the one-shots; the failure bits.
uint32_t timeOneShots(const GamePort& port, int rate, int adapter) {
  const JoystickLimits limits = joystickLimits(rate);
  uint32_t failed = checkButtons(port.read(), adapter);
  uint32_t control = port.hw->ReadRegister(kBa0JoystickControl);
  port.hw->WriteRegister(kBa0JoystickControl, (control & ~3u) | static_cast<uint32_t>(rate));
  port.start();
  // An axis bit reads 1 while its one-shot runs. With the loopback adapter all four must still be
  // set after minTime and all be clear after maxTime: at rate 0 the waits are 109 and 1032 µs,
  // 1141 in total.
  if (adapter == kAdapterLoopback) {
    delayMicroseconds(limits.minTime);
    if ((port.read() & kAxes) != kAxes) failed |= kDischargedEarly;
  }
  delayMicroseconds(limits.maxTime - limits.minTime);
  if (port.read() & kAxes) failed |= kStillRunning;
  return failed;
}

uint32_t nativeTest(SXHardware* hw, int rate, int adapter) {
  uint32_t failed = timeOneShots({hw, false}, rate, adapter);
  // The extra bit tells reportFailure which port failed, as the other bits are shared by both
  // tests.
  return failed ? failed | kNativeFailed : 0;
}

// The legacy port answers only while its decode is switched on.
uint32_t legacyTest(SXHardware* hw, int rate, int adapter) {
  const uint32_t saved58C = hw->ReadRegister(kBa0LegacyControl);
  const uint32_t saved528 = hw->ReadRegister(kBa0LegacyDecode);
  const uint32_t saved580 = hw->ReadRegister(kBa0LegacyRange);
  uint32_t v = hw->ReadRegister(kBa0LegacyControl);
  // Bit 0 is held at 1 while the decode and the range are changed and goes to 0 afterwards; bit
  // 0x40 stays set for the whole timing run.
  hw->WriteRegister(kBa0LegacyControl, v | 0x41);
  hw->WriteRegister(kBa0LegacyDecode, kLegacyPort | 0xC4070000u);
  hw->WriteRegister(kBa0LegacyRange, 0x1FF0);
  hw->WriteRegister(kBa0LegacyControl, (v & ~1u) | 0x40);

  uint32_t failed = timeOneShots({hw, true}, rate, adapter);

  v = hw->ReadRegister(kBa0LegacyControl);
  // The range is put back while the decode is 0, and the control register comes last, when the
  // other two already hold their saved values.
  hw->WriteRegister(kBa0LegacyControl, v & ~0x40u);
  hw->WriteRegister(kBa0LegacyDecode, 0);
  hw->WriteRegister(kBa0LegacyRange, saved580);
  hw->WriteRegister(kBa0LegacyDecode, saved528);
  hw->WriteRegister(kBa0LegacyControl, saved58C);
  return failed ? failed | kLegacyFailed : 0;
}

// The legacy test runs only after a native pass, so without kNativeFailed the failure must be the
// legacy one.
void reportFailure(uint32_t result, bool legacyExists) {
  reportLine("FAILED\n");
  if (result & kNativeFailed) {
    reportLine("     ->  Native Joystick Test Failed.\n");
    if (legacyExists) reportLine("     ->  Legacy Joystick Test was not run.\n");
  } else {
    reportLine("     ->  Native Joystick Test Passed.\n");
    reportLine("     ->  Legacy Joystick Test Failed.\n");
  }
  if (result & kButtonError)
    reportLine("         ->  Joystick Button Error, or no loopback connector on game port.\n");
  if (result & kDischargedEarly) {
    reportLine("         ->  Joystick Port Discharged too soon.");
    reportLine("\n             ->  One or more joystick axis bits cleared sooner than expected.\n");
  }
  if (result & kStillRunning) {
    reportLine("         ->  Joystick Port Max Time Reached, joystick position error");
    reportLine("\n             ->  One or more joystick axis bits did not clear.\n");
  }
  reportLine("\n");
}

}  // namespace

// The upper limit follows the chosen rate, the lower one the shortest time; both are cut to whole
// microseconds. Rate 2 gives 297 * 1.2 = 356 and 137 * 0.8 = 109; rate 3, with its wider margin of
// 30%, gives 178 and 95.
JoystickLimits joystickLimits(int rate) {
  const double factor = rate == 3 ? 0.3 : 0.2;
  const double base = kBaseTimes[rate & 3], shortest = kBaseTimes[3];
  return {static_cast<uint16_t>(base * factor + base), static_cast<uint16_t>(shortest - shortest * factor)};
}

uint32_t runJoystickTest(SXDevice* device, const JOYSTICK_TEST* test) {
  // The rate is a two-bit field of the control register and indexes the
  // four time limits.
  const int rate = test->joystickRate & 3;
  const bool legacyExists = device->m_pPci->deviceId == kAudioDeviceId;
  reportLine("  * JOYSTICK ................... ");
  uint32_t result = nativeTest(device->m_pHw, rate, test->adapterType);
  if (!result && legacyExists) result = legacyTest(device->m_pHw, rate, test->adapterType);
  procedureBits = result;
  if (!result) {
    reportLine("PASSED\n");
    return 0;
  }
  reportFailure(result, legacyExists);
  return kJoystickTest;
}
