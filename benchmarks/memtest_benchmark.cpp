// Wall time of the frame-buffer memory test on a 32 MB board, beside the
// board (virtual) time the same run takes on the bench.
#include <benchmark/benchmark.h>

#include "bench/config/bench_config.h"
#include "platform/bench_provider.h"
#include "vidcheck/board/board.h"
#include "vidcheck/diag/memtest.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/reset.h"

namespace {

// A Quartz AGP board with 32 MB behind the host's AGP bridge.
const char* kBench =
    "[[pci.bridge]]\nbus = 0\ndevice = 1\nvendor = 0x1E7B\ndevice_id = 0x0A01\nsecondary = 1\n"
    "[[board]]\ndevice_id = 0x0C60\nrevision = 1\nbus = 1\ndevice = 0\nmemory_mb = 32\n";

void BM_MemIntTest32MB(benchmark::State& state) {
  std::string error;
  auto config = bench::parseBenchText(kBench, "", error);
  plat::benchInstall(bench::buildMachine(*config));
  resetVidcheck();
  allocBoardTable();
  initMapping();
  pollDevices();
  double boardSeconds = 0;
  int failures = 0;
  for (auto _ : state) {
    const uint64_t start = plat::benchMachine().clock.ns();
    failures += memIntTest();
    boardSeconds += (plat::benchMachine().clock.ns() - start) / 1e9;
  }
  state.counters["board_s"] = benchmark::Counter(boardSeconds / static_cast<double>(state.iterations()));
  state.counters["fb_MB"] = static_cast<double>(currentBoard->fbSize >> 20);
  state.counters["failures"] = failures;
}
BENCHMARK(BM_MemIntTest32MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
