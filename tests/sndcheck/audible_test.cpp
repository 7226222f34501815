// The audible test's playing: which channel sounds when and for how long,
// and that the processor is stopped before the question.
#include <vector>

#include "platform/bench/bench_provider.h"
#include "platform/platform.h"
#include "sndcheck/device/registers.h"
#include "sndcheck/procedures/procedures.h"
#include "test_support.h"

namespace {

struct CodecWrite {
  uint64_t us;
  uint32_t index, value;
};

class Audible : public SndcheckTest {
 protected:
  void SetUp() override {
    SndcheckTest::SetUp();
    installBench(audioBench("irq = 11", "[console]\nkeys = \"y\""));
    openTestDevice();
    const uint32_t ba0 = pSXDevice->m_Ba0;
    // Every codec write command with its time, and the writes to SPCR.
    plat::benchMachine().observeMemory([this, ba0](bool write, uint32_t address, int, uint32_t value) {
      if (!write) return;
      if (address == ba0 + kBa0CodecAddress) index_ = value;
      if (address == ba0 + kBa0CodecData) data_ = value;
      if (address == ba0 + kBa0AcControl && value == 0x0F) writes_.push_back({plat::microseconds(), index_, data_});
      if (address == pSXDevice->m_Ba1 + kBa1Spcr) spcr_.push_back({plat::microseconds(), 0, value});
    });
  }
  void TearDown() override {
    plat::benchMachine().observeMemory(nullptr);
    SndcheckTest::TearDown();
  }
  std::vector<CodecWrite> masterWrites() const {
    std::vector<CodecWrite> w;
    for (const CodecWrite& c : writes_)
      if (c.index == kAc97MasterVolume) w.push_back(c);
    return w;
  }
  AUDIBLE_TEST test(int left, int right, int simultaneous) {
    AUDIBLE_TEST t{};
    t.type = kAudibleTest;
    t.leftDuration = left;
    t.rightDuration = right;
    t.simultaneous = simultaneous;
    std::snprintf(t.output, sizeof t.output, "LINE_OUT");
    t.outputVolume = 2;
    return t;
  }
  uint32_t index_ = 0, data_ = 0;
  std::vector<CodecWrite> writes_, spcr_;
};

TEST_F(Audible, LeftThenRightForTheirDurations) {
  const AUDIBLE_TEST t = test(1000, 500, 0);
  captureStdout([&] { EXPECT_EQ(runAudibleTest(pSXDevice, &t), 0u); });  // the default bench types y
  const auto master = masterWrites();
  ASSERT_EQ(master.size(), 2u);
  EXPECT_EQ(master[0].value, 0x023Fu);  // left at 2 steps, right fully attenuated
  EXPECT_EQ(master[1].value, 0x3F02u);
  // Each phase lasts its units of 1194 µs (a few µs more each: the timer
  // readings), plus the mixer writes between.
  const uint64_t left = master[1].us - master[0].us;
  EXPECT_GE(left, 1000u * 1194);
  EXPECT_LT(left, 1000u * 1200 + 5000);
  ASSERT_FALSE(spcr_.empty());
  const CodecWrite& stop = spcr_.back();
  EXPECT_EQ(stop.value & 0x02, 0x02u);
  EXPECT_GE(stop.us - master[1].us, 500u * 1194);
  EXPECT_LT(stop.us - master[1].us, 500u * 1200 + 1000);  // and the mixer writes after the master volume
  EXPECT_EQ(pSXDevice->m_pHw->ReadDspMemory(kBa1Spcr), 0x20u);  // stopped before the question
}

TEST_F(Audible, BothAtOnceForTheLeftDuration) {
  const AUDIBLE_TEST t = test(300, 5000, 1);
  const uint64_t start = plat::microseconds();
  std::string out = captureStdout([&] { EXPECT_EQ(runAudibleTest(pSXDevice, &t), 0u); });
  EXPECT_EQ(out, "  * DID YOU HEAR A TONE? [Y/N] y\n  * AUDIBLE TONE TEST .......... PASSED \n");
  const auto master = masterWrites();
  ASSERT_EQ(master.size(), 1u);
  EXPECT_EQ(master[0].value, 0x0202u);
  // The bring-up takes about 0.18 s; the right duration is not used.
  EXPECT_LT(plat::microseconds() - start, 300u * 1200 + 200000);
}

TEST_F(Audible, NegativeDurationsPlayNothing) {
  const AUDIBLE_TEST t = test(-1, -1, 0);
  const uint64_t start = plat::microseconds();
  captureStdout([&] { runAudibleTest(pSXDevice, &t); });
  EXPECT_LT(plat::microseconds() - start, 200000u);  // the bring-up, no tones
}

}  // namespace
