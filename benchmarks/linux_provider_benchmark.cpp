// The Linux provider's own cost beside the bench provider's, both over the
// default bench: a timer read as the programs' stopwatches make it (latch
// channel 2, read its two count bytes) and a dword window access to
// conventional memory. The difference is what the translation adds: the
// modelled timer synchronised with the host clock, the route of a window.
#include <benchmark/benchmark.h>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "platform/linux/bench_host.h"
#include "platform/linux/linux_provider.h"

namespace {

void installBench() { plat::benchInstall(bench::buildMachine(bench::defaultBench())); }

void installLinux() {
  std::string error;
  if (!plat::linuxhw::linuxInstall(plat::linuxhw::makeBenchHost(bench::buildMachine(bench::defaultBench())), error))
    std::abort();
}

void timerReads(benchmark::State& state) {
  plat::outByte(0x43, 0xB2);
  plat::outByte(0x42, 0xFF);
  plat::outByte(0x42, 0xFF);
  plat::outByte(0x61, 0x01);
  for (auto _ : state) {
    plat::outByte(0x43, 0x80);
    uint16_t count = plat::inByte(0x42);
    benchmark::DoNotOptimize(count | plat::inByte(0x42) << 8);
  }
  state.SetItemsProcessed(state.iterations());
}

void windowReads(benchmark::State& state) {
  uint16_t segment = 0;
  plat::Handle h = 0;
  if (plat::allocDosBuffer(0x10000, &segment, &h) != 0) std::abort();
  uint32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::peekDword(h, offset));
    offset = (offset + 4) & 0xFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TimerRead_Bench(benchmark::State& state) {
  installBench();
  timerReads(state);
}
void BM_TimerRead_Linux(benchmark::State& state) {
  installLinux();
  timerReads(state);
}
void BM_WindowRead_Bench(benchmark::State& state) {
  installBench();
  windowReads(state);
}
void BM_WindowRead_Linux(benchmark::State& state) {
  installLinux();
  windowReads(state);
}
BENCHMARK(BM_TimerRead_Bench);
BENCHMARK(BM_TimerRead_Linux);
BENCHMARK(BM_WindowRead_Bench);
BENCHMARK(BM_WindowRead_Linux);

}  // namespace

BENCHMARK_MAIN();
