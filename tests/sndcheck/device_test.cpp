// The device layer: timer waits, register windows, codec access, bring-up,
// the processor's image and the mixer set-up.
#include <numeric>
#include <vector>

#include "platform/platform.h"
#include "sndcheck/device/registers.h"
#include "sndcheck/device/sx_device.h"
#include "sndcheck/device/timing.h"
#include "test_support.h"

namespace {

// Runs the device layer on a bench machine and checks it through register, shadow and codec reads.
// SetUp() only opens the device, so a test that needs codec access calls bringUp() first, while
// tests of faults install another bench and open the device again. Everything goes through the
// global pSXDevice, and codec registers are reached by the ordinary register calls at kCodecBase
// plus their index. BringUp and Mixer build on the same fixture to run tables of cases.
class Device : public SndcheckTest {
 protected:
  void SetUp() override {
    SndcheckTest::SetUp();
    openTestDevice();
  }
  // Initialize() must both return 0 and print nothing. A failed ASSERT_EQ leaves only this helper,
  // so the calling test carries on.
  void bringUp() { ASSERT_EQ(captureStdout([this] { EXPECT_EQ(hw().Initialize(), 0); }), ""); }
  // Looks pSXDevice up on each call instead of keeping a reference, so it follows the pointer when
  // a test opens the device again.
  SXHardware& hw() { return *pSXDevice->m_pHw; }
  uint32_t codec(uint32_t reg) { return hw().ReadRegister(kCodecBase + reg); }
};

// Reads the platform clock, not the timer under test. The exact comparisons in ZeroDelays rely on
// that clock standing still between the two readings unless the wait itself takes time.
uint64_t elapsedUs(const std::function<void()>& wait) {
  uint64_t start = plat::microseconds();
  wait();
  return plat::microseconds() - start;
}

TEST_F(Device, MicrosecondDelaysLastTheirTimeAcrossTimerWraps) {
  // The 16-bit timer wraps after 65536 counts of about 838 ns, roughly 54.9 ms, so 60000 and 65535
  // each span more than one whole wrap.
  for (uint32_t us : {25u, 100u, 125u, 1000u, 1194u, 30000u, 60000u, 65535u}) {
    uint64_t took = elapsedUs([us] { delayMicroseconds(us); });
    // A reading of the timer takes a few port cycles, and 838 ns is a
    // little short of the true count period: the wait ends a little late.
    EXPECT_GE(took + 1, us) << us;
    // The allowance grows with the wait because the count period error accumulates: 25 µs may take
    // up to 45, 60000 µs up to 60035.
    EXPECT_LE(took, us + us / 4000 + 20) << us;
  }
  uint64_t units = elapsedUs([] { delayUnits(3); });
  EXPECT_GE(units + 3, 3 * 1194u);
  EXPECT_LE(units, 3 * 1194u + 60);
}

TEST_F(Device, ZeroDelays) {
  EXPECT_EQ(elapsedUs([] { delayUnits(0); }), 0u);
  // One reading of the timer: a handful of port cycles.
  uint64_t one = elapsedUs([] { readTimerPhase(); });
  EXPECT_GT(one, 0u);
  // A zero wait still costs exactly one timer reading, unlike delayUnits(0), which takes no time
  // at all.
  EXPECT_EQ(elapsedUs([] { delayMicroseconds(0); }), one);
}

TEST_F(Device, TimerPhaseGrowsWithTime) {
  uint16_t a = readTimerPhase();
  plat::delayMicroseconds(1000);  // the platform's own wait: 1000 µs is about 1193 counts
  uint16_t b = readTimerPhase();
  // The subtraction is done in int and goes negative when the phase wraps between readings; the
  // cast brings it back modulo 65536. With a = 65000 and b = 657, -64343 becomes 1193.
  EXPECT_NEAR(static_cast<uint16_t>(b - a), 1193, 12);
}

TEST_F(Device, RegisterOffsetsLowBitsIgnoredAndShadowed) {
  hw().WriteRegister(0x402, 0x30);
  EXPECT_EQ(hw().ReadRegister(0x400), 0x30u);
  EXPECT_EQ(hw().Shadow(0x400), 0x30u);
  hw().WriteRegister(kBa0JoystickControl + 3, 2);
  EXPECT_EQ(hw().ReadRegister(kBa0JoystickControl), 2u);
  EXPECT_EQ(hw().Shadow(kBa0JoystickControl), 0u);  // not a shadowed register
}

TEST_F(Device, CodecNeedsTheLinkRunning) {
  uint32_t value = 0xDEAD;
  EXPECT_EQ(hw().ReadCodec(kAc97MasterVolume, value), 1);
  // A refused read must leave the caller's variable untouched.
  EXPECT_EQ(value, 0xDEADu);
  EXPECT_EQ(hw().WriteCodec(kAc97MasterVolume, 0), 1);
  bringUp();
  EXPECT_EQ(hw().WriteCodec(kAc97MasterVolume, 0xFFFF), 0);
  EXPECT_EQ(hw().ReadCodec(kAc97MasterVolume, value), 0);
  EXPECT_EQ(value, 0xBF3Fu);  // the implemented bits
}

TEST_F(Device, CodecRegistersBehindOffset0x1000) {
  bringUp();
  // 0x1026 is the codec's Powerdown Ctrl/Stat (all sections ready), not
  // BA0 + 0x1026, which lies outside the register window.
  EXPECT_EQ(hw().ReadRegister(kCodecBase + kAc97Powerdown), 0x000Fu);
  // Setting bits 8 and 9 powers both converters down, which clears their ready bits 0 and 1:
  // 0x000F becomes 0x030C. PowerUpDac() then undoes bits 9 and 1 only, giving 0x010E, and
  // PowerUpAdc() the rest.
  EXPECT_EQ(hw().WriteRegister(kCodecBase + kAc97Powerdown, 0x0300), 0);
  EXPECT_EQ(codec(kAc97Powerdown), 0x030Cu);
  hw().PowerUpDac();
  EXPECT_EQ(codec(kAc97Powerdown), 0x010Eu);
  EXPECT_EQ(codec(kAc97PcmOut), 0x0808u);
  hw().PowerUpAdc();
  EXPECT_EQ(codec(kAc97Powerdown), 0x000Fu);
}

struct BringUpCase {
  const char* name;
  const char* faults;
  int result;
  const char* printed;
  friend void PrintTo(const BringUpCase& c, std::ostream* os) { *os << c.name; }
};

class BringUp : public Device, public testing::WithParamInterface<BringUpCase> {};

TEST_P(BringUp, Initialize) {
  const BringUpCase& c = GetParam();
  installBench(audioBench("irq = 11", std::string("[audio.faults]\n") + c.faults));
  openTestDevice();
  // No case expects -1, so a result that was never assigned fails the comparison.
  int result = -1;
  EXPECT_EQ(captureStdout([&] { result = hw().Initialize(); }), c.printed);
  EXPECT_EQ(result, c.result);
  // Checked for the failing cases too: the clock control value has to be written before
  // Initialize() gives up on the codec.
  EXPECT_EQ(hw().Shadow(kBa0ClockControl), 0x30u);
}

const std::vector<BringUpCase> kBringUpCases = {
    {"Healthy", "", 0, ""},
    {"CodecNeverReady", "codec_never_ready = true", 30, "Initialize() Never read Codec Ready from AC97."},
    {"InputSlotsNeverValid", "input_slots_never_valid = true", 30,
     "Initialize() Never sampled ISV3 & ISV4 from AC97."},
};

INSTANTIATE_TEST_SUITE_P(Cases, BringUp, testing::ValuesIn(kBringUpCases),
                         [](const testing::TestParamInfo<BringUpCase>& i) { return std::string(i.param.name); });

TEST_F(Device, SpClockCheck) {
  EXPECT_EQ(hw().CheckSpClock(), 0);
  EXPECT_EQ(hw().Shadow(kBa0ClockControl), 0x60u);
  installBench(audioBench("irq = 11", "[audio.faults]\nsp_clock_bad = true"));
  openTestDevice();
  EXPECT_EQ(hw().CheckSpClock(), 0x2000);
}

TEST_F(Device, DspBlocksMustBeWholeWords) {
  const uint32_t words[2] = {0x11111111, 0x22222222};
  // The first call has a length that is not a multiple of 4, the second a misaligned address. Both
  // must be refused before anything is stored, hence the zero read back afterwards.
  EXPECT_EQ(hw().WriteDspBlock(words, kBa1Data1, 6), 33);
  EXPECT_EQ(hw().WriteDspBlock(words, kBa1Data1 + 2, 8), 33);
  EXPECT_EQ(hw().ReadDspMemory(kBa1Data1), 0u);
  EXPECT_EQ(hw().WriteDspBlock(words, kBa1Data1, 8), 0);
  EXPECT_EQ(hw().ReadDspMemory(kBa1Data1 + 4), 0x22222222u);
}

TEST_F(Device, ImageSegmentsLandInTheirMemories) {
  std::vector<uint32_t> image(kSpImageBytes / 4);
  // Each word holds its index plus one, so a value read back tells its place in the image: byte
  // offset 0x3000 is word 0xC00 and holds 0xC01.
  std::iota(image.begin(), image.end(), 1u);
  EXPECT_EQ(hw().LoadDspImage(image), 0);
  EXPECT_EQ(hw().ReadDspMemory(kBa1Data0), 1u);
  EXPECT_EQ(hw().ReadDspMemory(kBa1Data0 + 0x2FFC), 0x3000u / 4);
  EXPECT_EQ(hw().ReadDspMemory(kBa1Data1), 0x3000u / 4 + 1);
  EXPECT_EQ(hw().ReadDspMemory(kBa1Program), 0x6800u / 4 + 1);
  EXPECT_EQ(hw().ReadDspMemory(kBa1Program + 0x6FFC), kSpImageBytes / 4);
  image.pop_back();
  EXPECT_EQ(hw().LoadDspImage(image), 33);
}

TEST_F(Device, ProcessorResetAndStreamingBringUp) {
  std::vector<uint32_t> image(kSpImageBytes / 4, 0x5A);
  // Called without bringUp(), as OpenForStreaming() has to start the codec link itself.
  EXPECT_EQ(captureStdout([&] { EXPECT_EQ(pSXDevice->OpenForStreaming(image), 0); }), "");
  EXPECT_EQ(hw().ReadDspMemory(kBa1Spcr), 0x20u);
  EXPECT_EQ(hw().ReadDspMemory(kBa1FrameTimer), 0xADFu);
  EXPECT_EQ(codec(kAc97Powerdown) & 0x3, 0x3u);
  EXPECT_EQ(pSXDevice->OpenForStreaming(std::span<const uint32_t>(image).first(10)), 33);
}

struct MixerCase {
  const char* name;
  // In order: input name, record gain, output name, output volume, and a channel mask where 1 is
  // right, 2 is left and 3 is both.
  MixerSetup setup;
  // Expected Master, Headphone, Mono, Record Select, Record Gain.
  uint32_t master, headphone, mono, select, gain;
  friend void PrintTo(const MixerCase& c, std::ostream* os) { *os << c.name; }
};

class Mixer : public Device, public testing::WithParamInterface<MixerCase> {};

TEST_P(Mixer, Registers) {
  const MixerCase& c = GetParam();
  bringUp();
  // Values a set-up that does not write a register leaves behind.
  hw().WriteRegister(kCodecBase + kAc97MasterVolume, 0x0101);
  hw().WriteRegister(kCodecBase + kAc97HeadphoneVolume, 0x0101);
  hw().WriteRegister(kCodecBase + kAc97MonoVolume, 0x0001);
  hw().WriteRegister(kCodecBase + kAc97RecordSelect, 0x0303);
  EXPECT_EQ(pSXDevice->SetupMixer(c.setup), 0);
  EXPECT_EQ(codec(kAc97MasterVolume), c.master);
  EXPECT_EQ(codec(kAc97HeadphoneVolume), c.headphone);
  EXPECT_EQ(codec(kAc97MonoVolume), c.mono);
  EXPECT_EQ(codec(kAc97RecordSelect), c.select);
  EXPECT_EQ(codec(kAc97RecordGain), c.gain);
  const std::pair<uint32_t, uint32_t> common[] = {{kAc97PcBeep, 0x8000}, {kAc97Phone, 0x8008}, {kAc97Mic, 0x8008},
                                                  {kAc97LineIn, 0x8808}, {kAc97Cd, 0x8808},    {kAc97Video, 0x8808},
                                                  {kAc97Aux, 0x8808},    {kAc97PcmOut, 0},     {kAc97GeneralPurpose, 0}};
  for (const auto& [reg, value] : common) EXPECT_EQ(codec(reg), value) << std::hex << reg;
}

// Volumes carry left in the high byte and right in the low one, with 0x3F for a channel left out:
// volume 4 with mask 1 gives 0x3F04. An empty output name mutes all three outputs, an unknown one
// leaves the preset values. An unmatched input name keeps Record Select but still sets the gain.
const std::vector<MixerCase> kMixerCases = {
    {"AllEmptyMutes", {"", 0, "", 0, 3}, 0x8000, 0x8000, 0x8000, 0x0303, 0x8000},
    {"CdToLineOutBoth", {"CD", 5, "LINE_OUT", 4, 3}, 0x0404, 0x8000, 0x8000, 0x0101, 0x0505},
    {"LineOutRightOnly", {"AUX", 1, "LINE_OUT", 4, 1}, 0x3F04, 0x8000, 0x8000, 0x0303, 0x0101},
    {"LowerCaseInputSelectsNothing", {"line_in", 3, "ALT_LINE_OUT", 2, 2}, 0x8000, 0x023F, 0x8000, 0x0303, 0x0303},
    {"MonoOutTakesTheVolumeAsItStands", {"PHONE", 15, "MONO_OUT", 9, 1}, 0x8000, 0x8000, 0x0009, 0x0707, 0x0F0F},
    {"UnknownOutputLeavesVolumes", {"MIC", 0, "SPEAKER", 5, 3}, 0x0101, 0x0101, 0x0001, 0x0000, 0x0000},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mixer, testing::ValuesIn(kMixerCases),
                         [](const testing::TestParamInfo<MixerCase>& i) { return std::string(i.param.name); });

// The 1 is the same code WriteCodec() returns while the link is down, passed on by SetupMixer().
TEST_F(Device, MixerStopsAtTheFirstFailingWrite) {
  // Without bring-up the codec takes no command.
  EXPECT_EQ(pSXDevice->SetupMixer({"CD", 5, "LINE_OUT", 4, 3}), 1);
}

}  // namespace
