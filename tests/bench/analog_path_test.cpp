// The codec's analog side with the cable and the CD drive: levels through
// the volumes and selectors, mutes and power-downs, the noise floor, the
// cable's distortion, clipping at the ADC.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/core/clock.h"
#include "bench/devices/audio/analog_path.h"
#include "bench/devices/audio/audio_config.h"

namespace {

using bench::PcmFrame;

constexpr int kFrames = 4096;  // whole periods of both test tones
constexpr double kSilence = -90;

struct Levels {
  double left, right;
};

// Level of a recording in dB of a full-scale sine (RMS based).
double level(const std::vector<PcmFrame>& rec, bool right) {
  double sum = 0;
  for (const PcmFrame& f : rec) {
    double v = right ? f.right : f.left;
    sum += v * v;
  }
  return 20 * std::log10(std::sqrt(2 * sum / static_cast<double>(rec.size())) / 32768.0 + 1e-30);
}

// Amplitude of the component at `period` frames (one DFT bin).
double component(const std::vector<PcmFrame>& rec, double period) {
  double re = 0, im = 0;
  for (size_t n = 0; n < rec.size(); ++n) {
    double phase = 2 * std::numbers::pi * static_cast<double>(n) / period;
    re += rec[n].left * std::cos(phase);
    im += rec[n].left * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(rec.size());
}

class Analog : public testing::Test {
 protected:
  // The path with the codec as the mixer set-up of a loopback test leaves
  // it: PCM, line out and record gain at 0, LINE_IN recorded.
  void build(const std::string& from = "LINE_OUT", const std::string& to = "LINE_IN") {
    cfg_.loopbackFrom = from;
    cfg_.loopbackTo = to;
    codec_ = std::make_unique<bench::Ac97Codec>(clock_);
    clock_.advance(bench::Ac97Codec::kSectionSettleNs);
    cd_ = std::make_unique<bench::CdDrive>(cfg_);
    path_ = std::make_unique<bench::AnalogPath>(cfg_, *codec_, *cd_);
    for (auto [reg, value] : {std::pair{0x18, 0x0000}, {0x02, 0x0000}, {0x1A, 0x0404}, {0x1C, 0x0000}})
      codec_->write(static_cast<uint8_t>(reg), static_cast<uint16_t>(value));
  }
  void SetUp() override { build(); }

  // Plays 1500 Hz left and 3000 Hz right at the given DAC amplitudes.
  std::vector<PcmFrame> play(double left = 23197, double right = 23197, bool dacValid = true) {
    std::vector<PcmFrame> rec;
    for (int n = 0; n < kFrames; ++n) {
      const double t = 2 * std::numbers::pi * n / 32.0;
      PcmFrame dac{static_cast<int16_t>(std::lround(left * std::sin(t))),
                   static_cast<int16_t>(std::lround(right * std::sin(2 * t)))};
      rec.push_back(path_->frame(dacValid ? &dac : nullptr, clock_.ns()).pcm());
      clock_.advance(20'833);
    }
    return rec;
  }
  Levels levels(const std::vector<PcmFrame>& rec) { return {level(rec, false), level(rec, true)}; }

  bench::Clock clock_;
  bench::AudioConfig cfg_;
  std::unique_ptr<bench::Ac97Codec> codec_;
  std::unique_ptr<bench::CdDrive> cd_;
  std::unique_ptr<bench::AnalogPath> path_;
};

struct LevelCase {
  const char* name;
  const char* from;
  const char* to;
  std::vector<std::pair<uint8_t, uint16_t>> registers;
  double left, right;  // dB; kSilence: below it
  friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class Path : public Analog, public testing::WithParamInterface<LevelCase> {};

TEST_P(Path, Levels) {
  const LevelCase& c = GetParam();
  build(c.from, c.to);
  for (auto [reg, value] : c.registers) codec_->write(reg, value);
  const Levels got = levels(play());
  for (auto [want, found] : {std::pair{c.left, got.left}, {c.right, got.right}}) {
    if (want == kSilence) EXPECT_LT(found, kSilence);
    else EXPECT_NEAR(found, want, 0.01);
  }
}

const double kHalfMix = -3 - 20 * std::log10(2.0) + 10 * std::log10(2.0);  // two tones at half amplitude
const LevelCase kLevelCases[] = {
    {"Unity", "LINE_OUT", "LINE_IN", {}, -3, -3},
    {"MasterSteps", "LINE_OUT", "LINE_IN", {{0x02, 0x0204}}, -6, -9},
    {"MasterMuted", "LINE_OUT", "LINE_IN", {{0x02, 0x8000}}, kSilence, kSilence},
    {"RecordGainSteps", "LINE_OUT", "LINE_IN", {{0x1C, 0x0102}}, -1.5, 0},
    {"RecordMuted", "LINE_OUT", "LINE_IN", {{0x1C, 0x8000}}, kSilence, kSilence},
    {"PcmVolumeAttenuates", "LINE_OUT", "LINE_IN", {{0x18, 0x0808}}, -15, -15},
    {"PcmMuted", "LINE_OUT", "LINE_IN", {{0x18, 0x8000}}, kSilence, kSilence},
    {"CableInAnotherJack", "LINE_OUT", "AUX", {}, kSilence, kSilence},
    {"ThatJackRecorded", "LINE_OUT", "AUX", {{0x1A, 0x0303}}, -3, -3},
    {"NoCable", "", "", {}, kSilence, kSilence},
    {"AltLineOut", "ALT_LINE_OUT", "LINE_IN", {{0x04, 0x0404}}, -9, -9},
    {"AltLineOutIsNotLineOut", "LINE_OUT", "LINE_IN", {{0x02, 0x8000}, {0x04, 0x0000}}, kSilence, kSilence},
    {"MonoOutOnThePlugsTip", "MONO_OUT", "LINE_IN", {{0x06, 0x0000}}, kHalfMix, kSilence},
    {"MonoJackTakesTheTip", "LINE_OUT", "MIC", {{0x1A, 0x0000}}, -3, -3},
    {"StereoMixNeedsNoCable", "", "", {{0x1A, 0x0505}, {0x02, 0x8000}}, -3, -3},
    {"MonoMix", "", "", {{0x1A, 0x0606}}, kHalfMix, kHalfMix},
    {"DacPoweredDown", "LINE_OUT", "LINE_IN", {{0x26, 0x0200}}, kSilence, kSilence},
};

INSTANTIATE_TEST_SUITE_P(Cases, Path, testing::ValuesIn(kLevelCases),
                         [](const testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

TEST_F(Analog, NothingWithoutValidSlotsOrAdc) {
  EXPECT_LT(levels(play(23197, 23197, false)).left, kSilence);
  codec_->write(0x26, 0x0100);  // ADC powered down: not even noise
  for (const PcmFrame& f : play()) ASSERT_TRUE(f.left == 0 && f.right == 0);
}

TEST_F(Analog, NoiseFloor) {
  // At -96 dBFS the quantisation of the ADC adds its share.
  const double floor96 = levels(play(0, 0)).left;
  EXPECT_GT(floor96, -96.0);
  EXPECT_LT(floor96, -93.0);
  cfg_.noiseDbfs = -80;
  build();
  const Levels quiet = levels(play(0, 0));
  EXPECT_NEAR(quiet.left, -80, 0.3);
  EXPECT_NEAR(quiet.right, -80, 0.3);
}

TEST_F(Analog, CableDistortionIsSecondHarmonic) {
  // thd_db is the second harmonic's level (of full scale) for a sine at
  // -3 dB; it moves 2 dB per dB of signal.
  cfg_.thdDb = -40;
  build();
  const struct {
    double amplitude, levelDb;
  } cases[] = {{23197, -3}, {16384, -6.02}, {8192, -12.04}};
  for (const auto& c : cases) {
    const auto rec = play(c.amplitude, 0);
    const double h2 = 20 * std::log10(component(rec, 16) / 32768);
    EXPECT_NEAR(h2, -40 + 2 * (c.levelDb + 3), 0.1) << c.levelDb;
    EXPECT_LT(20 * std::log10(component(rec, 32.0 / 3) / component(rec, 32)), -90);  // no third
  }
}

TEST_F(Analog, AdcClipsAtFullScale) {
  codec_->write(0x1C, 0x0F0F);  // +22.5 dB
  int16_t highest = 0, lowest = 0;
  for (const PcmFrame& f : play()) {
    highest = std::max(highest, f.left);
    lowest = std::min(lowest, f.left);
  }
  EXPECT_EQ(highest, 32767);
  EXPECT_EQ(lowest, -32768);
}

TEST_F(Analog, CdInputSilentWithoutADrive) {
  cfg_.cdDrive = false;
  build("", "");
  codec_->write(0x1A, 0x0101);
  EXPECT_LT(levels(play(0, 0)).left, kSilence);
}

TEST_F(Analog, CdDriveIntoTheCdInput) {
  cfg_.cdDrive = true;
  cfg_.cdLeftHz = 1500;
  cfg_.cdRightHz = 3000;
  cfg_.cdLevelDb = -6;
  build();
  codec_->write(0x1A, 0x0101);
  const auto rec = play(0, 0);
  EXPECT_NEAR(level(rec, false), -6, 0.02);
  EXPECT_NEAR(level(rec, true), -6, 0.02);
  int crossings = 0;
  for (size_t n = 1; n < rec.size(); ++n) crossings += (rec[n - 1].left < 0) != (rec[n].left < 0);
  EXPECT_NEAR(crossings, 2 * 1500.0 * kFrames / 48000.0, 2);
  // The same drive through the mixer's CD input, recorded as the stereo mix.
  codec_->write(0x1A, 0x0505);
  codec_->write(0x12, 0x0808);
  EXPECT_NEAR(level(play(0, 0), false), -6, 0.02);
}

}  // namespace
