// The spectrum analysis of a captured channel: levels, frequency, limits and
// step failures, on synthetic signals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sndcheck/analysis/audio_data.h"
#include "sndcheck/analysis/dsp.h"

namespace {

// A sine of `amplitude` x full scale, rounded to 16 bits, plus `offset`.
std::vector<int16_t> sine(double hz, double amplitude, uint32_t count = 4096, double offset = 0) {
  std::vector<int16_t> s(count);
  for (uint32_t i = 0; i < count; ++i)
    s[i] = static_cast<int16_t>(std::lround(offset + 32767.0 * amplitude * std::sin(2 * std::numbers::pi * hz * i / 48000.0)));
  return s;
}

// A record set up as the loopback test sets it up: 4096 points, both channels.
struct Analysis {
  AudioDataParams p;
  std::vector<int16_t> left, right;
  Analysis(std::vector<int16_t> l, std::vector<int16_t> r) : left(std::move(l)), right(std::move(r)) {
    initAudioDataParams(&p);
    p.sampleCount = static_cast<uint32_t>(left.size());
    p.left.fftSize = p.right.fftSize = 4096;
    p.leftSamples = left.data();
    p.rightSamples = right.data();
    p.analyseLeft = 1;
    p.analyseRight = right.empty() ? 0 : 1;
  }
  uint32_t run() { return analyseAudio(&p); }
};

TEST(Analysis, TheDefaultToneReadsItsFrequencyAndLevelAndPasses) {
  Analysis a(sine(1500, 0.708), sine(3000, 0.708));
  EXPECT_EQ(a.run(), 0u);
  EXPECT_FLOAT_EQ(a.p.left.foundFreq, 1500.0f);  // bin 128 of 4096 at 48 kHz
  EXPECT_FLOAT_EQ(a.p.right.foundFreq, 3000.0f);
  EXPECT_NEAR(a.p.left.foundLevel, -3.0f, 0.001f);
  EXPECT_NEAR(a.p.right.foundLevel, -3.0f, 0.001f);
  EXPECT_EQ(a.p.left.errorCode, 0u);
  EXPECT_EQ(a.p.right.errorCode, 0u);
}

TEST(Analysis, FullScaleReadsZeroDecibels) {
  Analysis a(sine(1500, 1.0), {});
  a.run();
  EXPECT_NEAR(a.p.left.foundLevel, 0.0f, 0.001f);
}

// The quantisation of an ideal 16-bit sine sets the floor: about -98 dB of
// full scale (6.02 x 16 + 1.76 dB below a full-scale sine).
TEST(Analysis, AnIdealSixteenBitSineReadsTheQuantisationFloor) {
  Analysis a(sine(1500, 0.708), {});
  a.run();
  EXPECT_GT(a.p.left.foundThdn, -101.0f);
  EXPECT_LT(a.p.left.foundThdn, -95.0f);
  RecordProperty("thdn_db", std::to_string(a.p.left.foundThdn));
}

TEST(Analysis, SilenceReadsTheFloors) {
  Analysis a(std::vector<int16_t>(4096, 0), {});
  EXPECT_EQ(a.run(), 0x40u);
  EXPECT_FLOAT_EQ(a.p.left.foundLevel, -120.0f);  // the 1e-12 floor
  // Every bin reads -150 dB (1e-15): thirteen of them in each band.
  EXPECT_NEAR(a.p.left.foundH2, 10 * std::log10(13e-15f), 0.01f);
  // No tone: the peak search keeps bin 7 (82 Hz), far off frequency and level.
  EXPECT_EQ(a.p.left.errorCode, uint32_t{0x200 | 0x400});
}

TEST(Analysis, TheFundamentalIsNeverTakenFromTheLowestSevenBins) {
  // A large DC offset dominates bins 0..6; the tone still wins from bin 7 up.
  Analysis a(sine(1500, 0.01, 4096, 20000), {});
  a.run();
  EXPECT_FLOAT_EQ(a.p.left.foundFreq, 1500.0f);
}

TEST(Analysis, LimitsAreInclusive) {
  struct Case {
    float targetFreq, levelTargetShift, thdnTargetShift;
    uint32_t bits;
  } cases[] = {
      {1520.0f, 0, 0, 0},             // found 1500 = lower frequency limit
      {1480.0f, 0, 0, 0},             // found 1500 = upper frequency limit
      {1520.5f, 0, 0, 0x200},         // just outside
      {1500.0f, 0.01f, 0, 0x400},     // level just below its window
      {1500.0f, 0, -0.01f, 0x800},    // THD+N just above its target
  };
  Analysis reference(sine(1500, 0.708), {});
  reference.run();
  for (const Case& c : cases) {
    Analysis a(sine(1500, 0.708), {});
    a.p.left.targetFreq = c.targetFreq;
    // Level window [target - 1, target + 1] with its lower end on the found level.
    a.p.left.levelTarget = reference.p.left.foundLevel + a.p.left.levelMargin + c.levelTargetShift;
    a.p.left.thdnTarget = reference.p.left.foundThdn + c.thdnTargetShift;
    EXPECT_EQ(a.run(), c.bits ? 0x40u : 0u) << c.targetFreq;
    EXPECT_EQ(a.p.left.errorCode, c.bits) << c.targetFreq;
  }
}

TEST(Analysis, RightChannelComparisonBitsAreItsOwn) {
  Analysis a(sine(1500, 0.708), sine(1500, 0.1));  // right: wrong tone and level
  EXPECT_EQ(a.run(), 0x10u);
  EXPECT_EQ(a.p.right.errorCode, uint32_t{0x1000 | 0x2000});
  EXPECT_EQ(a.p.left.errorCode, 0u);
}

TEST(Analysis, ALeftStepFailureLeavesTheRightChannelAlone) {
  Analysis a(sine(1500, 0.708), sine(3000, 0.708));
  a.p.left.fftSize = 2048;  // 4096 samples do not fit
  a.p.right.errorCode = 0xABCD;
  EXPECT_EQ(a.run(), 0x80u);
  EXPECT_EQ(a.p.left.errorCode, uint32_t{kDspZeroPadFailed});
  EXPECT_EQ(a.p.right.errorCode, 0xABCDu);

  Analysis b(sine(1500, 0.708), sine(3000, 0.708));
  b.p.right.fftSize = 2048;
  EXPECT_EQ(b.run(), 0x20u);  // the left channel passed
  EXPECT_EQ(b.p.right.errorCode, uint32_t{kDspZeroPadFailed});
  b.p.right.fftSize = 6144;  // room for the samples, but not a power of two
  EXPECT_EQ(b.run(), 0x20u);
  EXPECT_EQ(b.p.right.errorCode, uint32_t{kDspFftFailed});
}

TEST(Analysis, ZeroPaddingCentresTheStream) {
  std::vector<float> stream(4096, 32767.0f), xr(4096, -1.0f), xi(4096, 0.0f);
  DspStruct d{};
  d.fftSize = 4096;
  d.sampleCount = 4000;
  d.fullScale = 32767.0f;
  d.stream = stream.data();
  d.xr = xr.data();
  d.xi = xi.data();
  std::fill(xr.begin(), xr.end(), 0.0f);
  ASSERT_TRUE(zeroPadChannel(d));
  EXPECT_EQ(xr[47], 0.0f);
  EXPECT_EQ(xr[48], 1.0f);
  EXPECT_EQ(xr[4047], 1.0f);
  EXPECT_EQ(xr[4048], 0.0f);
  d.sampleCount = 4095;  // an odd pad puts the extra zero in front
  std::fill(xr.begin(), xr.end(), 0.0f);
  ASSERT_TRUE(zeroPadChannel(d));
  EXPECT_EQ(xr[0], 0.0f);
  EXPECT_EQ(xr[1], 1.0f);
  EXPECT_EQ(xr[4095], 1.0f);
}

TEST(Analysis, StepMessagesCoverEveryStepBit) {
  for (uint32_t bit = 0x001; bit <= 0x100; bit <<= 1) EXPECT_NE(dspStepMessage(bit), nullptr) << bit;
  EXPECT_EQ(dspStepMessage(0x200), nullptr);
  EXPECT_STREQ(dspStepMessage(kDspZeroPadFailed), "            Failure zero-padding the channel data\n");
}

}  // namespace
