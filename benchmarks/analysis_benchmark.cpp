// One channel's spectrum analysis of 4096 points (window, FFT, power
// spectrum, levels, comparison), as a loopback test runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sndcheck/analysis/audio_data.h"

namespace {

void OneChannel4096(benchmark::State& state) {
  std::vector<int16_t> samples(4096);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(std::lround(32767 * 0.708 * std::sin(2 * std::numbers::pi * 1500 * i / 48000.0)));
  AudioDataParams p;
  initAudioDataParams(&p);
  p.sampleCount = 4096;
  p.left.fftSize = 4096;
  p.leftSamples = samples.data();
  p.analyseLeft = 1;
  for (auto _ : state) benchmark::DoNotOptimize(analyseAudio(&p));
}
BENCHMARK(OneChannel4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
