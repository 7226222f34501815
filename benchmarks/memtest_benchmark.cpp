// The frame-buffer memory test on a 32 MB bench board, beside the same test
// (the same fill-and-check code, through the same platform calls) over plain
// host memory, both timed in the same benchmark run. The ratio of the two
// rates is the bench's cost per access (the goal: benchmarks/speed_goals.py).
//
// Both sides are measured alike, as a run meets them: each iteration starts
// from a board just found and a host buffer just mapped, whose pages the
// system zeroes as the test first writes them, so that both take their
// first-touch page faults inside the timed test.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <memory>

#include "bench/config/bench_config.h"
#include "bench/core/zeroed_memory.h"
#include "platform/bench/bench_provider.h"
#include "vidcheck/board/board.h"
#include "vidcheck/diag/memtest.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/reset.h"

namespace {

// A Topaz AGP board with 32 MB behind the host's AGP bridge.
const char* kBench =
    "[[pci.bridge]]\nbus = 0\ndevice = 1\nvendor = 0x1E7B\ndevice_id = 0x0A01\nsecondary = 1\n"
    "[[board]]\ndevice_id = 0x0C70\nrevision = 1\nbus = 1\ndevice = 0\nmemory_mb = 32\n";

// Plain host memory behind every window: what the platform calls cost with
// nothing simulated behind them. Memory the system zeroes as it is first
// written, as the bench's frame buffer is.
std::unique_ptr<bench::ZeroedMemory> hostMemory;
uint8_t* host = nullptr;
template <typename T>
T hostPeek(plat::Handle, uint32_t offset) {
  T v;
  std::memcpy(&v, host + offset, sizeof v);
  return v;
}
template <typename T>
void hostPoke(plat::Handle, uint32_t offset, T v) {
  std::memcpy(host + offset, &v, sizeof v);
}
void hostPokeDwords(plat::Handle, uint32_t offset, const uint32_t* values, uint32_t n) {
  std::memcpy(host + offset, values, size_t{n} * 4);
}
uint32_t hostCompareDwords(plat::Handle, uint32_t offset, const uint32_t* expected, uint32_t n, uint32_t mask,
                           uint32_t* found) {
  // As the bench compares: a whole unmasked block through the library first.
  if (mask == ~0u && std::memcmp(host + offset, expected, size_t{n} * 4) == 0) return n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = hostPeek<uint32_t>(0, offset + 4 * i);
    if ((v ^ expected[i]) & mask) {
      *found = v;
      return i;
    }
  }
  return n;
}
const plat::Ops kHostMemory = {
    .name = "host memory",
    .peekByte = hostPeek<uint8_t>,
    .peekWord = hostPeek<uint16_t>,
    .peekDword = hostPeek<uint32_t>,
    .pokeByte = hostPoke<uint8_t>,
    .pokeWord = hostPoke<uint16_t>,
    .pokeDword = hostPoke<uint32_t>,
    .pokeDwords = hostPokeDwords,
    .compareDwords = hostCompareDwords,
};

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the memory test on the current provider: CPU seconds.
double timedMemIntTest(int& failures) {
  resetMemtest();
  const double start = cpuSeconds();
  failures += memIntTest();
  return cpuSeconds() - start;
}

// A bench with the board found, as vidcheck has it when its tests begin.
void freshBoard() {
  std::string error;
  auto config = bench::parseBenchText(kBench, "", error);
  plat::benchInstall(bench::buildMachine(*config));
  resetVidcheck();
  allocBoardTable();
  initMapping();
  pollDevices();
}

void BM_MemIntTest32MBBenchVersusHost(benchmark::State& state) {
  double benchCpu = 0, hostCpu = 0, boardSeconds = 0;
  int failures = 0;
  uint32_t fbSize = 0;
  for (auto _ : state) {
    // Set-up, untimed: a new board, new host memory not yet touched.
    state.PauseTiming();
    freshBoard();
    const plat::Ops* bench = plat::ops;
    fbSize = currentBoard->fbSize;
    hostMemory = std::make_unique<bench::ZeroedMemory>(fbSize);
    host = hostMemory->data();
    state.ResumeTiming();
    const uint64_t startNs = plat::benchMachine().clock.ns();
    benchCpu += timedMemIntTest(failures);
    boardSeconds += (plat::benchMachine().clock.ns() - startNs) / 1e9;
    plat::useOps(&kHostMemory);
    hostCpu += timedMemIntTest(failures);
    plat::useOps(bench);
  }
  hostMemory.reset();
  host = nullptr;
  const double n = static_cast<double>(state.iterations());
  state.counters["bench_cpu_s"] = benchCpu / n;
  state.counters["host_cpu_s"] = hostCpu / n;
  state.counters["bench_over_host"] = benchCpu / hostCpu;
  state.counters["board_s"] = boardSeconds / n;
  state.counters["fb_MB"] = static_cast<double>(fbSize >> 20);
  state.counters["failures"] = failures;
}
BENCHMARK(BM_MemIntTest32MBBenchVersusHost)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
