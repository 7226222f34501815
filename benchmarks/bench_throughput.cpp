// Wall-clock throughput of the simulated buses: port accesses and frame-buffer
// window accesses through the platform services, as the programs make them;
// and what a new machine costs against a power-on reset of one (what the
// device-access fuzz target does between inputs).
#include <benchmark/benchmark.h>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "platform/bench/bench_provider.h"

namespace {

// Each benchmark calls this first, so it starts on a newly built default machine and not on
// registers an earlier benchmark changed.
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
    // Address and data are written and read as a pair, so one item counted here is two port
    // accesses. 0x80010000 is the enable bit plus bus 1, device 0, function 0, register 0.
    plat::outDword(0xCF8, 0x80010000);
    benchmark::DoNotOptimize(plat::inDword(0xCFC));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigDwordRead);

// Frame buffer of the default board, found by reading its base register.
plat::Handle mapFrameBuffer() {
  plat::outDword(0xCF8, 0x80010010);
  // The low 23 bits are cleared, which drops the flag bits a base register carries beside the
  // address.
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
    // Wraps at the 16 MB that mapFrameBuffer maps: 0xFFFFFC + 4 = 0x1000000, masked to 0.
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
  // One fault per consecutive dword from 0x1000: i = 0 gives offset 4096, i = 1 gives 4100, i =
  // 999 gives 8092.
  for (int64_t i = 0; i < state.range(0); ++i)
    text += (i ? ", " : "") + std::string("{ offset = ") + std::to_string(0x1000 + 4 * i) + ", mask = 1, value = 0 }";
  text += "]\n";
  std::string error;
  plat::benchInstall(bench::buildMachine(*bench::parseBenchText(text, "", error)));
  // Bus 0, device 4 (4 << 11 = 0x2000), register 0x10: it must match the board placed in the text
  // above.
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
// The two rates are meant to be compared with each other.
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

void BM_BuildMachine(benchmark::State& state) {
  const bench::BenchConfig config = bench::defaultBench();
  for (auto _ : state) benchmark::DoNotOptimize(bench::buildMachine(config));
}
BENCHMARK(BM_BuildMachine);

// A reset after `state.range(0)` KB of the frame buffer and of conventional
// memory were written: its cost follows what was written.
void BM_PowerOnReset(benchmark::State& state) {
  auto m = bench::buildMachine(bench::defaultBench());
  const uint32_t fb = m->configRead(1, 0, 0, 0x10, 4) & ~0xFu;
  const auto bytes = static_cast<uint32_t>(state.range(0)) * 1024;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t at = 0; at < bytes; at += 4096) {
      m->memWrite(fb + at, 4, at);
      m->memWrite(0x1000 + at, 4, at);
    }
    state.ResumeTiming();
    m->powerOnReset();
  }
}
BENCHMARK(BM_PowerOnReset)->Arg(0)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
