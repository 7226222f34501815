// A whole `vidcheck 1024 16` run on the default bench (both test groups):
// wall and CPU time beside the board time the run takes on the bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "vidcheck/run/reset.h"
#include "vidcheck/run/vidcheck.h"

namespace {

// Runs `body` with standard output sent to /dev/null (the program's report).
template <typename F>
int quietly(F body) {
  std::fflush(stdout);
  const int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const int result = body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  return result;
}

void BM_Vidcheck1024x16(benchmark::State& state) {
  double boardSeconds = 0;
  int failures = 0;
  for (auto _ : state) {
    plat::benchInstall(bench::buildMachine(bench::defaultBench()));
    resetVidcheck();
    char program[] = "vidcheck", x[] = "1024", pw[] = "16";
    char* argv[] = {program, x, pw, nullptr};
    failures += quietly([&] { return vidcheckMain(3, argv); }) != 0;
    boardSeconds += plat::benchMachine().clock.ns() / 1e9;
  }
  state.counters["board_s"] = benchmark::Counter(boardSeconds / static_cast<double>(state.iterations()));
  state.counters["failures"] = failures;
}
BENCHMARK(BM_Vidcheck1024x16)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
