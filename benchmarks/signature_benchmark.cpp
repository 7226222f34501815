// Wall time of one display signature of the largest picture: all 24 bit
// planes of a 1600 x 1200 frame at 32 bits per pixel in one pass.
#include <benchmark/benchmark.h>

#include <random>

#include "bench/devices/orb/display.h"
#include "bench/devices/orb/signature.h"

namespace {

// A palette on its own: nothing behind it to tell of its changes.
struct Unconnected : bench::Ramdac::Board {
  void dacChanged() override {}
  void paletteChanged() override {}
  uint16_t frameCrc() override { return 0; }
} unconnected;

// state.range(0): 1 the standard grey-ramp palette of 24 and 32 bits (each
// component maps to itself), 0 a palette that must be looked up.
void BM_Signature1600x1200x32(benchmark::State& state) {
  bench::FrameBuffer memory(16u << 20, 0, {});
  std::mt19937 random(7);
  for (uint32_t i = 0; i < memory.size(); i += 4) memory.write(i, 4, random());
  bench::Ramdac dac(unconnected);
  dac.write(0, 0);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) dac.write(1, static_cast<uint8_t>(state.range(0) ? i : 255 - i));
  bench::DisplayMode mode;
  mode.kind = bench::DisplayMode::kGraphics;
  mode.width = 1600;
  mode.height = 1200;
  mode.bits = 32;
  mode.bytesPerPixel = 4;
  mode.startByte = 2560;
  mode.pitchBytes = 1600 * 4;
  uint32_t sum = 0;
  for (auto _ : state) {
    const auto crcs = bench::pictureCrcs(mode, memory, dac);
    for (uint16_t c : crcs) sum += c;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * mode.width * mode.height);
}
BENCHMARK(BM_Signature1600x1200x32)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
