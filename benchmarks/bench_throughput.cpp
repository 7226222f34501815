// Wall-clock throughput of the simulated buses: port accesses and frame-buffer
// window accesses through the platform services, as the programs make them.
#include <benchmark/benchmark.h>

#include "bench/config/bench_config.h"
#include "platform/bench_provider.h"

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

}  // namespace

BENCHMARK_MAIN();
