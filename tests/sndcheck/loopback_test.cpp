// The loopback procedure: the tone parameter check, its result bits on
// cards with faults, the buffers it gives back, the mono path, and the
// spectrum pictures it hands to the platform.
#include <cmath>
#include <filesystem>
#include <numbers>

#include "platform/bench/bench_provider.h"
#include "platform/platform.h"
#include "sndcheck/analysis/audio_data.h"
#include "sndcheck/procedures/capture_buffer.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/procedures/spectrum_plot.h"
#include "test_support.h"

namespace {

struct ToneCase {
  const char* name;
  float left, right;
  uint32_t rate, analysisRate, bits;
  uint32_t result;
  int stereo;
  uint32_t samplesPerPeriod;  // when it passes
  friend void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }
};

class ToneParameters : public SndcheckTest, public testing::WithParamInterface<ToneCase> {};

TEST_P(ToneParameters, Check) {
  const ToneCase& c = GetParam();
  openTestDevice();
  AudioDataParams p;
  initAudioDataParams(&p);
  p.leftToneFreq = c.left;
  p.rightToneFreq = c.right;
  p.sampleRate = c.rate;
  p.analysisRate = c.analysisRate;
  p.bitsPerSample = c.bits;
  samplesPerPeriod = 0;
  EXPECT_EQ(captureStdout([&] { EXPECT_EQ(checkToneParameters(pSXDevice, &p) != 0, c.result != 0); }), "");
  EXPECT_EQ(loopbackStereo, c.stereo);
  if (!c.result) {
    EXPECT_EQ(samplesPerPeriod, c.samplesPerPeriod);
  }
}

const ToneCase kToneCases[] = {
    {"Defaults", 1000, 1000, 48000, 48000, 16, 0, 1, 48},
    {"TheProgramsTones", 1500, 3000, 48000, 48000, 16, 0, 1, 32},
    {"MonoWhenOneToneIsZero", 1000, 0, 48000, 48000, 16, 0, 0, 48},
    {"RaisedToAWholePeriod", 1001, 1001, 48000, 48000, 16, 0, 1, 40},  // 1200 Hz
    {"LowestTone", 20, 20, 48000, 48000, 16, 0, 1, 2400},
    {"EightBits", 1000, 1000, 48000, 48000, 8, 1, 1, 0},
    {"ToneTooLow", 19.9f, 19.9f, 48000, 48000, 16, 1, 1, 0},
    {"ToneTooHigh", 20000.1f, 20000.1f, 48000, 48000, 16, 1, 1, 0},
    {"RateTooLow", 1000, 1000, 5509, 5509, 16, 1, 1, 0},
    {"RateTooHigh", 1000, 1000, 48001, 48001, 16, 1, 1, 0},
    {"RatesDiffer", 1000, 1000, 48000, 44100, 16, 1, 1, 0},
    {"AboveHalfTheRate", 4001, 4001, 8000, 8000, 16, 1, 1, 0},
    // No frequency above 1000.5 in steps of 1 Hz divides 48000: no endless search.
    {"FractionalToneNeverWhole", 1000.5f, 1000.5f, 48000, 48000, 16, 1, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ToneParameters, testing::ValuesIn(kToneCases),
                         [](const testing::TestParamInfo<ToneCase>& i) { return std::string(i.param.name); });

// A loopback record of the given type, as the initialisation file makes it.
struct Record {
  LOOPBACK_TEST test{};
  AudioDataParams params;
  Record(uint32_t type, const char* input, const char* output) {
    test.type = type;
    test.run = 1;
    std::snprintf(test.input, sizeof test.input, "%s", input);
    std::snprintf(test.output, sizeof test.output, "%s", output);
    initAudioDataParams(&params);
    test.params = &params;
  }
};

// All conventional memory can be had again: the procedure gave its block back.
bool conventionalMemoryFree() {
  uint16_t segment = 0;
  plat::Handle all = 0;
  if (plat::allocDosBuffer(0x80000, &segment, &all) != 0) return false;
  plat::freeDosBuffer(all);
  return true;
}

using Loopback = SndcheckTest;

TEST_F(Loopback, DefaultBenchPassesBothChannels) {
  openTestDevice();
  Record r(kLoopbackTest, "LINE_IN", "LINE_OUT");
  EXPECT_EQ(captureStdout([&] { EXPECT_EQ(runLoopbackTest(pSXDevice, &r.test), 0u); }), "");
  EXPECT_FLOAT_EQ(r.params.left.foundFreq, 1500.0f);
  EXPECT_FLOAT_EQ(r.params.right.foundFreq, 3000.0f);
  EXPECT_NEAR(r.params.left.foundLevel, -3.0f, 0.01f);
  EXPECT_NEAR(r.params.right.foundLevel, -3.0f, 0.01f);
  EXPECT_LT(r.params.left.foundThdn, -85.0f);
  EXPECT_EQ(r.params.sampleCount, 4096u);
  EXPECT_EQ(r.params.analyseRight, 1u);
  EXPECT_TRUE(conventionalMemoryFree());
}

struct FailureCase {
  const char* name;
  std::string bench;
  const char* input;
  uint32_t result;
  const char* printed;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class LoopbackFailures : public SndcheckTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LoopbackFailures, ResultBits) {
  const FailureCase& c = GetParam();
  installBench(c.bench);
  openTestDevice();
  Record r(kLoopbackTest, c.input, "LINE_OUT");
  EXPECT_EQ(captureStdout([&] { EXPECT_EQ(runLoopbackTest(pSXDevice, &r.test), c.result); }), c.printed);
  EXPECT_TRUE(conventionalMemoryFree());
}

const FailureCase kFailureCases[] = {
    {"NoCable", audioBench("irq = 11", "[audio.loopback]\nfrom = \"\""), "LINE_IN", 0x50, ""},
    {"InterruptLine0", audioBench("irq = 0"), "LINE_IN", 0x0002, ""},
    {"CodecNeverReady", audioBench("irq = 11", "[audio.faults]\ncodec_never_ready = true"), "LINE_IN", 0x0100,
     "Initialize() Never read Codec Ready from AC97."},
    {"ProcessorNeverStarts", audioBench("irq = 11", "[audio.faults]\nsp_never_starts = true"), "LINE_IN", 0x50,
     "\n  Start(): SPCR_RUNFR never reset."},
    {"UnknownInputRecordsNothing", audioBench("irq = 11"), "SPDIF", 0x50, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoopbackFailures, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// A capture that never reaches memory is analysed as silence, even when the
// block the procedure gets was last used for a good recording (conventional
// memory keeps what it held when a block is freed).
TEST_F(Loopback, ACaptureThatNeverLandsIsSilenceNotOldData) {
  installBench(audioBench("irq = 11", "[audio.faults]\ndma_never_completes = true"));
  openTestDevice();
  uint16_t segment = 0;
  plat::Handle block = 0;
  ASSERT_EQ(plat::allocDosBuffer(0x8FF0, &segment, &block), 0);
  for (uint32_t frame = 0; frame < 0x8FF0 / 4; ++frame) {
    const double phase = 2 * std::numbers::pi * frame / 32.0;  // 1500 Hz, and 3000 Hz on the right
    const auto word = [](double v) { return static_cast<uint16_t>(static_cast<int16_t>(std::lround(23197 * v))); };
    plat::pokeWord(block, 4 * frame, word(std::sin(phase)));
    plat::pokeWord(block, 4 * frame + 2, word(std::sin(2 * phase)));
  }
  ASSERT_EQ(plat::freeDosBuffer(block), 0);
  Record r(kLoopbackTest, "LINE_IN", "LINE_OUT");
  captureStdout([&] { EXPECT_EQ(runLoopbackTest(pSXDevice, &r.test), 0x50u); });
  EXPECT_EQ(CapturedAudioDataBuffer, 0u);  // given back
  EXPECT_FLOAT_EQ(r.params.left.foundLevel, -120.0f);
  EXPECT_FLOAT_EQ(r.params.right.foundLevel, -120.0f);
  EXPECT_TRUE(conventionalMemoryFree());
}

// The cable's figures come back as the bench file sets them, within 1 dB:
// thd_db as the THD of the -3 dB test signal, noise_dbfs as the noise, THD+N
// as the power sum of both, as long as they stand clear of the converters'
// own 16-bit rounding (last case: about -95 dB of noise, THD below -100 dB).
struct FigureCase {
  double thd, noise;
};

class CableFigures : public SndcheckTest, public testing::WithParamInterface<FigureCase> {};

double powerSum(double a, double b) { return 10 * std::log10(std::pow(10.0, a / 10) + std::pow(10.0, b / 10)); }

TEST_P(CableFigures, MeasuredAsSet) {
  const FigureCase& c = GetParam();
  installBench(audioBench("irq = 11", "[audio.loopback]\nfrom = \"LINE_OUT\"\nto = \"LINE_IN\"\nthd_db = " +
                                          std::to_string(c.thd) + "\nnoise_dbfs = " + std::to_string(c.noise)));
  openTestDevice();
  Record r(kLoopbackTest, "LINE_IN", "LINE_OUT");
  captureStdout([&] { runLoopbackTest(pSXDevice, &r.test); });
  for (const ChannelBlock* ch : {&r.params.left, &r.params.right}) {
    if (c.noise < -120) {  // a perfect cable: what the converters leave
      EXPECT_NEAR(ch->foundNoise, -95.0, 2.5);
      EXPECT_LT(ch->foundThd, -100.0);
      continue;
    }
    EXPECT_NEAR(ch->foundThd, c.thd, 1.0);
    EXPECT_NEAR(ch->foundNoise, c.noise, 1.0);
    EXPECT_NEAR(ch->foundThdn, powerSum(c.thd, c.noise), 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CableFigures,
                         testing::Values(FigureCase{-70, -80}, FigureCase{-60, -85}, FigureCase{-80, -85},
                                         FigureCase{-50, -70}, FigureCase{-85, -75}, FigureCase{-150, -150}));

TEST_F(Loopback, NoMemoryForTheRecording) {
  openTestDevice();
  uint16_t segment = 0;
  plat::Handle all = 0;
  ASSERT_EQ(plat::allocDosBuffer(0x80000, &segment, &all), 0);
  Record r(kLoopbackTest, "LINE_IN", "LINE_OUT");
  EXPECT_EQ(captureStdout([&] { EXPECT_EQ(reportLoopbackTest(pSXDevice, &r.test), 0x84u); }),
            "Can not get memory for CapturedAudioDataBuffer.\n"
            "  * LINE_OUT TO LINE_IN LOOPBACK ... FAILED\n"
            "     ->  Unable to Allocate audio tone buffer\n\n");
}

// Mono: one stream of 4096 words, both channels interleaved in it.
TEST_F(Loopback, MonoAnalysesOneStream) {
  openTestDevice();
  Record r(kLoopbackTest, "LINE_IN", "LINE_OUT");
  r.params.rightToneFreq = 0;
  r.params.right.foundLevel = 123.0f;
  captureStdout([&] { runLoopbackTest(pSXDevice, &r.test); });
  EXPECT_EQ(loopbackStereo, 0);
  EXPECT_EQ(r.params.analyseLeft, 1u);
  EXPECT_EQ(r.params.analyseRight, 0u);
  EXPECT_EQ(r.params.right.foundLevel, 123.0f);  // not analysed
  EXPECT_GT(r.params.left.foundLevel, -10.0f);   // the recording, not silence
  EXPECT_TRUE(conventionalMemoryFree());
}

TEST_F(Loopback, SpectrumPicturesForTheSnapshotFolder) {
  openTestDevice();
  Record audio(kLoopbackTest, "LINE_IN", "LINE_OUT");
  captureStdout([&] { runLoopbackTest(pSXDevice, &audio.test); });
  EXPECT_TRUE(std::filesystem::is_empty(dir_));  // no folder: no pictures

  plat::benchMachine().snapshotFolder = dir_.string();
  captureStdout([&] { runLoopbackTest(pSXDevice, &audio.test); });
  Record cd(kCdLoopbackTest, "CD", "");
  captureStdout([&] { runLoopbackTest(pSXDevice, &cd.test); });
  const struct {
    const char* file;
    const char* found;
  } pictures[] = {{"001-audio-loopback-left.svg", "1500.0 Hz, -3.00 dB"},
                  {"002-audio-loopback-right.svg", "3000.0 Hz, -3.00 dB"},
                  {"003-cd-loopback-left.svg", "1500.0 Hz, -3.00 dB"},
                  {"004-cd-loopback-right.svg", "3000.0 Hz, -3.00 dB"}};
  for (const auto& p : pictures) {
    const std::string svg = readFile(dir_ / p.file);
    EXPECT_EQ(svg.rfind("<svg", 0), 0u) << p.file;
    EXPECT_NE(svg.find(p.found), std::string::npos) << p.file;
    EXPECT_NE(svg.find(": PASS</text>"), std::string::npos) << p.file;
    EXPECT_EQ(svg.find("FAIL"), std::string::npos) << p.file;
    EXPECT_NE(svg.find("(at most -70.0): PASS"), std::string::npos) << p.file;
    EXPECT_NE(svg.find("<polyline"), std::string::npos) << p.file;
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n") << p.file;
  }
}

// A channel's picture states its verdict and each figure's beside its
// target, and draws THD+N as a bar, in the failing colour when it missed
// (THD -70 dB and noise -80 dB: -69.6 dB against a target of -70).
TEST(SpectrumPicture, VerdictsAndTheThdnBar) {
  ChannelBlock c{};
  c.targetFreq = 1500, c.freqMargin = 20, c.foundFreq = 1500;
  c.levelTarget = -3, c.levelMargin = 1, c.foundLevel = -3;
  c.foundThd = -70, c.foundNoise = -80, c.thdnTarget = -70, c.foundThdn = -69.6f;
  const std::vector<float> db(2048, -120.0f);
  const struct {
    ChannelVerdicts verdicts;
    const char* title;
    const char* figures[3];
    const char* bar;
  } cases[] = {
      {{true, true, true},
       "left: PASS",
       {"(target 1500.0 +/- 20.0): PASS", "(target -3.0 +/- 1.0): PASS", "THD+N -69.60 dB (at most -70.0): PASS"},
       "#208020"},
      {{true, true, false},
       "left: FAIL",
       {"(target 1500.0 +/- 20.0): PASS", "(target -3.0 +/- 1.0): PASS", "THD+N -69.60 dB (at most -70.0): FAIL"},
       "#c00000"},
      {{false, true, true},
       "left: FAIL",
       {"(target 1500.0 +/- 20.0): FAIL", "(target -3.0 +/- 1.0): PASS", "THD+N -69.60 dB (at most -70.0): PASS"},
       "#208020"},
  };
  for (const auto& k : cases) {
    const std::string svg = spectrumSvg("left", db, 48000, c, k.verdicts);
    EXPECT_NE(svg.find(k.title), std::string::npos) << k.title;
    for (const char* f : k.figures) EXPECT_NE(svg.find(f), std::string::npos) << f;
    // The bar: from the panel's floor (-120 dB) up to -69.6 dB.
    const size_t bar = svg.find("<rect x=\"950.0\"");
    ASSERT_NE(bar, std::string::npos);
    EXPECT_NE(svg.find(std::string("fill=\"") + k.bar + "\"", bar), std::string::npos);
    EXPECT_NE(svg.find("target -70.0"), std::string::npos);
    // No target line drawn across the spectrum itself.
    EXPECT_EQ(svg.find("THD+N target"), std::string::npos);
    EXPECT_NE(svg.find("noise floor"), std::string::npos);
  }
}

}  // namespace
