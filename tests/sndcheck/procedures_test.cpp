// The digital, joystick and MIDI tests on bench cards with faults, and the
// walk through the test list.
#include "platform/bench/bench_provider.h"
#include "platform/platform.h"
#include "sndcheck/device/registers.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/run_flow.h"
#include "test_support.h"

namespace {

// Expected output is put together from these pieces and compared whole, so their order counts: the
// verdict, then which half failed, then button errors before axis errors.
const std::string kJoystickLine = "  * JOYSTICK ................... ";
const std::string kNativeFailed = "     ->  Native Joystick Test Failed.\n     ->  Legacy Joystick Test was not run.\n";
const std::string kButtons = "         ->  Joystick Button Error, or no loopback connector on game port.\n";
const std::string kEarly =
    "         ->  Joystick Port Discharged too soon.\n"
    "             ->  One or more joystick axis bits cleared sooner than expected.\n";
const std::string kLate =
    "         ->  Joystick Port Max Time Reached, joystick position error\n"
    "             ->  One or more joystick axis bits did not clear.\n";

// Something else answering the legacy game port's addresses; counts the
// accesses and reads as an empty bus.
class PortSquatter : public bench::IoTarget {
 public:
  // The comma counts the access first and then returns 0xFF. To the joystick test that looks like
  // released buttons and axis bits that never clear, hence the button and late errors in
  // LegacyFailureAfterNativePass.
  uint32_t ioRead(uint16_t, int) override { return ++accesses, 0xFF; }
  void ioWrite(uint16_t, int, uint32_t) override { ++accesses; }
  int accesses = 0;
};

// The joystick cases below rest on these numbers. At rate 2, for example, 356 - 109 gives the 247
// µs that decides AdapterType0LateCheckComesEarlyAtRate2.
TEST(JoystickLimits, PerRate) {
  const struct {
    int rate;
    uint16_t maxTime, minTime;
  } cases[] = {{0, 1141, 109}, {1, 618, 109}, {2, 356, 109}, {3, 178, 95}};
  for (const auto& c : cases) {
    JoystickLimits l = joystickLimits(c.rate);
    EXPECT_EQ(l.maxTime, c.maxTime) << c.rate;
    EXPECT_EQ(l.minTime, c.minTime) << c.rate;
  }
}

// The rows show what adapterType selects: 0 leaves out the button check and the early axis check,
// 1 wants the buttons released, 2 wants them held.
struct JoystickCase {
  const char* name;
  const char* joystick;  // the [audio.joystick] table
  int rate, adapterType;
  uint32_t result;
  std::string printed;  // after the test's first line
  friend void PrintTo(const JoystickCase& c, std::ostream* os) { *os << c.name; }
};

class Joystick : public SndcheckTest, public testing::WithParamInterface<JoystickCase> {};

TEST_P(Joystick, Verdict) {
  const JoystickCase& c = GetParam();
  installBench(audioBench("irq = 11", std::string("[audio.joystick]\n") + c.joystick));
  openTestDevice();
  // Zeroed first, so the fields not set here have a known value.
  JOYSTICK_TEST t{};
  t.type = kJoystickTest;
  t.joystickRate = c.rate;
  t.adapterType = c.adapterType;
  // Preset to a value that no row expects, so a result that was never assigned cannot match.
  uint32_t result = 1;
  EXPECT_EQ(captureStdout([&] { result = runJoystickTest(pSXDevice, &t); }), kJoystickLine + c.printed);
  EXPECT_EQ(result, c.result);
}

// The failing rows all fail in the native half, so each carries the line saying that the legacy
// half was not run. The axis_percent rows move the simulated axis time past one limit: 130 meets
// the late check and 20 the early one at rate 1, while 60 is already too short at rate 3. With
// adapterType 0 at rate 1 the late check comes after 618 - 109 = 509 µs, by which time the fast
// axes have cleared, so that row passes.
const std::vector<JoystickCase> kJoystickCases = {
    {"Rate0", "adapter = \"loopback\"", 0, 1, 0, "PASSED\n"},
    {"Rate1", "adapter = \"loopback\"", 1, 1, 0, "PASSED\n"},
    {"Rate2", "adapter = \"loopback\"", 2, 1, 0, "PASSED\n"},
    {"Rate3", "adapter = \"loopback\"", 3, 1, 0, "PASSED\n"},
    {"NoConnector", "adapter = \"none\"", 1, 1, 0x20, "FAILED\n" + kNativeFailed + kButtons + kLate + "\n"},
    {"NoConnectorWithoutChecks", "adapter = \"none\"", 1, 0, 0x20, "FAILED\n" + kNativeFailed + kLate + "\n"},
    {"SlowAxes", "adapter = \"loopback\"\naxis_percent = 130", 1, 1, 0x20,
     "FAILED\n" + kNativeFailed + kLate + "\n"},
    {"FastAxes", "adapter = \"loopback\"\naxis_percent = 20", 1, 1, 0x20,
     "FAILED\n" + kNativeFailed + kEarly + "\n"},
    {"FastAxesUncheckedWithAdapterType0", "adapter = \"loopback\"\naxis_percent = 20", 1, 0, 0, "PASSED\n"},
    // Without the early check the late one comes max - min after the start:
    // 247 µs at rate 2, before a standard 297 µs one-shot has ended.
    {"AdapterType0LateCheckComesEarlyAtRate2", "adapter = \"loopback\"", 2, 0, 0x20,
     "FAILED\n" + kNativeFailed + kLate + "\n"},
    {"FastAxesAtRate3", "adapter = \"loopback\"\naxis_percent = 60", 3, 1, 0x20,
     "FAILED\n" + kNativeFailed + kEarly + "\n"},
    {"ButtonsHeldWanted", "adapter = \"buttons-pressed\"", 1, 2, 0, "PASSED\n"},
    {"ButtonsHeldUnwanted", "adapter = \"buttons-pressed\"", 1, 1, 0x20,
     "FAILED\n" + kNativeFailed + kButtons + "\n"},
    {"ButtonsReleasedButWanted", "adapter = \"loopback\"", 1, 2, 0x20, "FAILED\n" + kNativeFailed + kButtons + "\n"},
    // The rate is a two-bit field: 5 runs at rate 1.
    {"RateOutOfRange", "adapter = \"loopback\"", 5, 1, 0, "PASSED\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Joystick, testing::ValuesIn(kJoystickCases),
                         [](const testing::TestParamInfo<JoystickCase>& i) { return std::string(i.param.name); });

using Procedures = SndcheckTest;

TEST_F(Procedures, LegacyPortRunsAfterNativeAndPutsTheDecodeBack) {
  openTestDevice();
  SXHardware& hw = *pSXDevice->m_pHw;
  // Two recognisable values, so that putting the old contents back can be told from merely
  // clearing the registers.
  hw.WriteRegister(kBa0LegacyControl, 0x100);
  hw.WriteRegister(kBa0LegacyRange, 0x1234);
  JOYSTICK_TEST t{};
  t.joystickRate = 1;
  t.adapterType = 1;
  // A result of 0 needs both halves to pass, so the legacy port has been decoded and read by the
  // time the registers are checked.
  captureStdout([&] { EXPECT_EQ(runJoystickTest(pSXDevice, &t), 0u); });
  EXPECT_EQ(hw.ReadRegister(kBa0LegacyControl), 0x100u);
  EXPECT_EQ(hw.ReadRegister(kBa0LegacyRange), 0x1234u);
  EXPECT_EQ(hw.ReadRegister(kBa0LegacyDecode), 0u);
  EXPECT_EQ(plat::inByte(0x200), 0xFF);  // decode off again: nothing answers
}

TEST_F(Procedures, LegacyFailureAfterNativePass) {
  PortSquatter squatter;
  // The bench gets a raw pointer to a local, so the squatter has to outlive the joystick test. The
  // native half does not go through these ports and passes; the legacy half reads 0xFF from them
  // and fails.
  plat::benchMachine().io.claim(0x200, 0x207, &squatter);
  openTestDevice();
  JOYSTICK_TEST t{};
  t.joystickRate = 1;
  t.adapterType = 1;
  std::string out = captureStdout([&] { EXPECT_EQ(runJoystickTest(pSXDevice, &t), 0x20u); });
  EXPECT_EQ(out, kJoystickLine + "FAILED\n     ->  Native Joystick Test Passed.\n     ->  Legacy Joystick Test Failed.\n" +
                     kButtons + kLate + "\n");
  // Shows that the failure came from reaching these ports and not from an earlier exit.
  EXPECT_GT(squatter.accesses, 0);
}

TEST_F(Procedures, NativeFailureIsNotFollowedByLegacy) {
  // Must come before the claim, which is made on whichever machine is current.
  installBench(audioBench("irq = 11", "[audio.joystick]\nadapter = \"none\""));
  PortSquatter squatter;
  plat::benchMachine().io.claim(0x200, 0x207, &squatter);
  openTestDevice();
  JOYSTICK_TEST t{};
  t.joystickRate = 2;
  t.adapterType = 1;
  captureStdout([&] { EXPECT_EQ(runJoystickTest(pSXDevice, &t), 0x20u); });
  // The count is the real check: a failed native half must leave the legacy ports untouched, not
  // just leave their result out of the report.
  EXPECT_EQ(squatter.accesses, 0);
}

// Either fault gives the same code, 0x10, so only the printed lines tell them apart. The row with
// both faults shows that a wrong identity does not stop the sample RAM check.
struct DigitalCase {
  const char* name;
  const char* faults;
  uint32_t result;
  std::string printed;
  friend void PrintTo(const DigitalCase& c, std::ostream* os) { *os << c.name; }
};

class Digital : public SndcheckTest, public testing::WithParamInterface<DigitalCase> {};

TEST_P(Digital, Verdict) {
  const DigitalCase& c = GetParam();
  installBench(audioBench("irq = 11", std::string("[audio.faults]\n") + c.faults));
  openTestDevice();
  uint32_t result = 1;
  EXPECT_EQ(captureStdout([&] { result = runDigitalTest(pSXDevice); }), "  * PCI ........................ " + c.printed);
  EXPECT_EQ(result, c.result);
}

const std::string kIdentityLine = "     ->  SXDevice Direct I/O Block not at Base Address 0.\n";
const std::string kSampleRamLine = "     ->  SXDevice Sample RAM Failure.\n";
// Bits 0 and 31 are the two ends of a 32-bit word, so a check that missed either edge would be
// noticed.
const std::vector<DigitalCase> kDigitalCases = {
    {"Healthy", "", 0, "PASSED\n"},
    {"IdentityMirrorWrong", "identity_mirror_wrong = true", 0x10, "FAILED\n" + kIdentityLine + "\n"},
    {"SampleRamBit0", "sample_ram_bit = 0", 0x10, "FAILED\n" + kSampleRamLine + "\n"},
    {"SampleRamBit31", "sample_ram_bit = 31", 0x10, "FAILED\n" + kSampleRamLine + "\n"},
    {"Both", "identity_mirror_wrong = true\nsample_ram_bit = 7", 0x10,
     "FAILED\n" + kIdentityLine + kSampleRamLine + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Digital, testing::ValuesIn(kDigitalCases),
                         [](const testing::TestParamInfo<DigitalCase>& i) { return std::string(i.param.name); });

// keys are added to [audio] itself and tables bring its sub-tables, which is why the interrupt
// line and the faults are given separately. external set to 1 asks for the external loopback after
// the internal one.
struct MidiCase {
  const char* name;
  std::string keys, tables;  // of the bench's [audio]
  int external;
  uint32_t result;
  std::string printed;  // after the test's first line
  friend void PrintTo(const MidiCase& c, std::ostream* os) { *os << c.name; }
};

class Midi : public SndcheckTest, public testing::WithParamInterface<MidiCase> {};

// Runs the MIDI test and then looks at the machine it leaves behind. These checks apply to failing
// rows as well, so an early way out of runMidiTest has to clean up like a full pass.
TEST_P(Midi, Verdict) {
  const MidiCase& c = GetParam();
  installBench(audioBench(c.keys, c.tables));
  openTestDevice();
  const int irq = pSXDevice->m_pPci->interruptLine;
  // Both interrupt masks are read before the run, as the test may change them to let its line
  // through.
  const uint8_t masterMask = plat::inByte(0x21), slaveMask = plat::inByte(0xA1);
  MIDI_TEST t{};
  t.type = kMidiTest;
  t.external = c.external;
  uint32_t result = 1;
  EXPECT_EQ(captureStdout([&] { result = runMidiTest(pSXDevice, &t); }),
            "  * MIDI WRAP TEST ............. " + c.printed);
  EXPECT_EQ(result, c.result);
  // Everything is put back: the handler, the masks, nothing left in service.
  EXPECT_EQ(plat::installIrqHandler(nullptr, irqVector(irq)), nullptr);
  EXPECT_EQ(plat::inByte(0xA1), slaveMask);
  // The master's mask is compared only for its own lines, 0 to 7. A line of 8 or above also passes
  // through the master's cascade input, so for those rows only the slave's mask is held to its old
  // value.
  if (irq < 8) {
    EXPECT_EQ(plat::inByte(0x21), masterMask);
  }
  for (uint16_t port : {0x20, 0xA0}) {
    // Selects the in-service register for the next read. A bit still set there would mean an
    // interrupt that was never acknowledged, which would block that line and those of lower
    // priority. The write of 0x0A afterwards selects the request register again.
    plat::outByte(port, 0x0B);
    EXPECT_EQ(plat::inByte(port), 0) << "in service at " << std::hex << port;
    plat::outByte(port, 0x0A);
  }
}

const std::string kInternalPassed = "FAILED\n     ->  MIDI Internal Loopback passed.\n";
const std::string kInternalFailed =
    "FAILED\n     ->  MIDI Internal Loopback failed.\n     ->  MIDI External Loopback Test was not run.\n";
const std::string kNoInterruptLine = "         ->  PCI interrupt was not generated on MIDI Input.\n";
const std::string kNothingLine = "         ->  Never received MIDI Input after sending MIDI Output.\n";

const std::vector<MidiCase> kMidiCases = {
    {"SlaveControllerLine", "irq = 11", "", 1, 0, "PASSED\n"},
    {"MasterControllerLine", "irq = 5", "", 1, 0, "PASSED\n"},
    {"LineEight", "irq = 8", "", 1, 0, "PASSED\n"},
    {"NoConnector", "irq = 11", "[audio.midi]\nexternal_loopback = false", 1, 0x30,
     kInternalPassed + "     ->  MIDI External Loopback failed, or no loopback connector on game port.\n" +
         kNoInterruptLine + kNothingLine + "\n"},
    {"NoConnectorNotAskedFor", "irq = 11", "[audio.midi]\nexternal_loopback = false", 0, 0, "PASSED\n"},
    {"NoInterruptSkipsExternal", "irq = 11", "[audio.faults]\nmidi_no_interrupt = true", 1, 0x30,
     kInternalFailed + kNoInterruptLine + "\n"},
    {"NoInterruptInternalOnly", "irq = 3", "[audio.faults]\nmidi_no_interrupt = true", 0, 0x30,
     "FAILED\n     ->  MIDI Internal Loopback failed.\n" + kNoInterruptLine + "\n"},
    // Line 0 (no line assigned) leaves the system timer's vector alone.
    {"NoLineAssigned", "irq = 0", "", 1, 0x30, kInternalFailed + kNoInterruptLine + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Midi, testing::ValuesIn(kMidiCases),
                         [](const testing::TestParamInfo<MidiCase>& i) { return std::string(i.param.name); });

TEST_F(Procedures, InternalFailureNeverSwitchesToExternal) {
  installBench(audioBench("irq = 11", "[audio.faults]\nmidi_no_interrupt = true"));
  openTestDevice();
  MIDI_TEST t{};
  t.external = 1;
  captureStdout([&] { runMidiTest(pSXDevice, &t); });
  // The text is not compared here; the register is. It must still hold the value of the internal
  // stage, because the external stage is never entered.
  EXPECT_EQ(pSXDevice->m_pHw->ReadRegister(kBa0MidiControl), 0x17u);
}

TEST(IrqVector, BothControllers) {
  const std::pair<int, int> cases[] = {{1, 0x09}, {7, 0x0F}, {8, 0x70}, {11, 0x73}, {15, 0x77}};
  for (const auto& [irq, vector] : cases) EXPECT_EQ(irqVector(irq), vector) << irq;
}

// The test list: every test runs and the codes are ORed, unless the run
// stops at the first failure.
TEST_F(Procedures, ListStopsAtFirstFailureOnlyWhenAsked) {
  for (int exitOnFailure : {1, 0}) {
    // Installed anew on each pass, so the second run does not start from what the first left. The
    // digital and joystick tests are made to fail, while MIDI has no fault.
    installBench(audioBench("irq = 11", "[audio.faults]\nsample_ram_bit = 2\n[audio.joystick]\nadapter = \"none\""));
    openTestDevice();
    runSettings.exitOnFailure = exitOnFailure;
    appendTest(new DIGITAL_TEST{{kDigitalTest, nullptr, 1}});
    appendTest(new JOYSTICK_TEST{{kJoystickTest, nullptr, 1}, 1, 1});
    appendTest(new MIDI_TEST{{kMidiTest, nullptr, 1}, 1});
    int result = -1;
    std::string out = captureStdout([&] { result = runTests(); });
    // Digital gives 0x10 and joystick 0x20, so a full run gives 0x30. A MIDI failure would also be
    // 0x30 and could hide in that value, so its PASSED line is looked for below.
    EXPECT_EQ(result, exitOnFailure ? 0x10 : 0x30);
    EXPECT_EQ(out.find("\n- Joystick Test\n") != std::string::npos, exitOnFailure == 0);
    EXPECT_EQ(out.find("MIDI WRAP TEST ............. PASSED") != std::string::npos, exitOnFailure == 0);
  }
}

}  // namespace
