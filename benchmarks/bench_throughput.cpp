// Wall-clock throughput of the simulated buses: port accesses and frame-buffer
// window accesses through the platform services, as the programs make them.
#include <benchmark/benchmark.h>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"

namespace {

void install() { plat::benchInstall(bench::buildMachine(bench::defaultBench())); }

void BM_PortRead(benchmark::State& state) {
  install();
  for (auto _ : state) benchmark::DoNotOptimize(plat::inByte(0x61));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortRead);

void BM_ConfigDwordRead(benchmark::State& state) {
  install();
  for (auto _ : state) {
    plat::outDword(0xCF8, 0x80010000);
    benchmark::DoNotOptimize(plat::inDword(0xCFC));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigDwordRead);

// Frame buffer of the default board, found by reading its base register.
plat::Handle mapFrameBuffer() {
  plat::outDword(0xCF8, 0x80010010);
  uint32_t fb = plat::inDword(0xCFC) & 0xFF800000;
  plat::Handle h = plat::allocHandle();
  plat::mapPhysical(h, fb, 16u << 20);
  return h;
}

void BM_FrameBufferWrite(benchmark::State& state) {
  install();
  plat::Handle h = mapFrameBuffer();
  uint32_t offset = 0;
  for (auto _ : state) {
    plat::pokeDword(h, offset, offset);
    offset = (offset + 4) & 0xFFFFFF;
  }
  state.SetBytesProcessed(state.iterations() * 4);
}
BENCHMARK(BM_FrameBufferWrite);

void BM_FrameBufferRead(benchmark::State& state) {
  install();
  plat::Handle h = mapFrameBuffer();
  uint32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::peekDword(h, offset));
    offset = (offset + 4) & 0xFFFFFF;
  }
  state.SetBytesProcessed(state.iterations() * 4);
}
BENCHMARK(BM_FrameBufferRead);

// Frame-buffer reads with `n` stuck-bit faults: the cost must not grow with n.
void BM_FrameBufferReadWithStuckBits(benchmark::State& state) {
  std::string text = "[[board]]\nbus = 0\ndevice = 4\n[board.faults]\nfb_stuck = [";
  for (int64_t i = 0; i < state.range(0); ++i)
    text += (i ? ", " : "") + std::string("{ offset = ") + std::to_string(0x1000 + 4 * i) + ", mask = 1, value = 0 }";
  text += "]\n";
  std::string error;
  plat::benchInstall(bench::buildMachine(*bench::parseBenchText(text, "", error)));
  plat::outDword(0xCF8, 0x80002010);
  plat::Handle h = plat::allocHandle();
  plat::mapPhysical(h, plat::inDword(0xCFC) & 0xFF800000, 16u << 20);
  uint32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::peekDword(h, offset));
    offset = (offset + 4) & 0xFFFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameBufferReadWithStuckBits)->Arg(1)->Arg(1000);

// The status register of the default board (register window 0x1E14), read a
// byte at a time as the retrace waits poll it.
void BM_BoardStatusRead(benchmark::State& state) {
  install();
  plat::outDword(0xCF8, 0x80010014);
  plat::Handle h = plat::allocHandle();
  plat::mapPhysical(h, plat::inDword(0xCFC) & 0xFFFFC000, 0x4000);
  for (auto _ : state) benchmark::DoNotOptimize(plat::peekByte(h, 0x1E14));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardStatusRead);

}  // namespace

BENCHMARK_MAIN();
