#include "platform/bench/bench_provider.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "bench/config/bench_config.h"
#include "platform/dos_memory.h"
#include "platform/output_files.h"
#include "platform/picture_folder.h"
#include "platform/providers.h"
#include "platform/run_info.h"
#include "platform/windows.h"

namespace plat {

namespace {

struct State {
  std::unique_ptr<bench::Machine> machine;
  WindowTable windows;
  DosMemory dos;
  bool interruptsOn = true;
  bool inHandler = false;
  std::map<int, IrqHandler> handlers;  // by interrupt vector
  std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
  std::time_t dateStart = std::time(nullptr);
  std::string benchFile;  // empty: the built-in bench
  // By handle: the plain memory each window reaches in place, resolved when
  // a window or the memory map changes; handles from runCount on have none.
  std::vector<bench::MemRun> runs;
  size_t runCount = 0;
};

// The one machine the provider serves, and what the program holds on it.
State g;

State& st() { return g; }

bench::Machine& m() { return *g.machine; }

void resetState(std::unique_ptr<bench::Machine> machine) {
  State& s = st();
  s.machine = std::move(machine);
  s.windows.reset("bench");
  s.dos.reset();
  s.interruptsOn = true;
  s.inHandler = false;
  s.handlers.clear();
  s.runs.clear();
  s.runCount = 0;
}

// Resolves every window to its run of plain memory again.
void resolveRuns() {
  State& s = st();
  s.runs.assign(s.windows.limit(), bench::MemRun{});
  for (Handle h = 0; h < s.windows.limit(); ++h)
    if (const Window* w = s.windows.allocated(h); w && w->size) s.runs[h] = s.machine->mem.run(w->physical, w->size);
  s.runCount = s.runs.size();
}

// After a change of the windows (handles, mappings, DOS buffers).
template <typename R>
R windowsChanged(R result) {
  resolveRuns();
  return result;
}

// Delivers a pending device interrupt to the installed handler, as the CPU
// would between two instructions.
[[gnu::noinline]] void deliverInterrupts() {
  State& s = st();
  if (!s.machine->interruptRequested() || !s.interruptsOn || s.inHandler) return;
  int irq = s.machine->acknowledgeInterrupt();
  if (irq < 0) return;
  auto it = s.handlers.find(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
  if (it == s.handlers.end() || !it->second) return;
  s.inHandler = true;
  it->second();
  s.inHandler = false;
}

// Port cycles go straight to the device of the port (a table by port), and
// an interrupt the access raised is served after it. The machine is the
// same before and after the device's call: it is looked up once.
template <typename T>
T portIn(uint16_t port) {
  bench::Machine& mach = *g.machine;
  const T v = static_cast<T>(mach.ioRead(port, sizeof(T)));
  if (mach.interruptRequested()) deliverInterrupts();
  return v;
}

template <typename T>
void portOut(uint16_t port, T value) {
  bench::Machine& mach = *g.machine;
  mach.ioWrite(port, sizeof(T), value);
  if (mach.interruptRequested()) deliverInterrupts();
}

// The slow path of window accesses: every check and the machine's own
// look-up, traced and observed.
template <typename T>
[[gnu::noinline]] T peekSlow(Handle h, uint32_t offset) {
  if (g.machine->takeRemapped()) resolveRuns();
  T v = static_cast<T>(g.machine->memRead(g.windows.address(h, offset, sizeof(T), false), sizeof(T)));
  if (g.machine->interruptRequested()) deliverInterrupts();
  return v;
}

template <typename T>
[[gnu::noinline]] void pokeSlow(Handle h, uint32_t offset, T value) {
  if (g.machine->takeRemapped()) resolveRuns();
  g.machine->memWrite(g.windows.address(h, offset, sizeof(T), true), sizeof(T), value);
  if (g.machine->interruptRequested()) deliverInterrupts();
}

// The cost of an access in place when events fall due on the way: they run,
// and an interrupt one of them raises is served.
[[gnu::noinline]] void advanceThroughEvents(uint64_t ns) {
  g.machine->clock.advance(ns);
  if (g.machine->interruptRequested()) deliverInterrupts();
}

// After a device's access: its cost, the events on the way, and an interrupt
// it or they raised.
inline void afterDeviceAccess(uint64_t ns) {
  bench::Machine& mach = *g.machine;
  if (!mach.clock.advanceWithoutEvents(ns)) advanceThroughEvents(ns);
  else if (mach.interruptRequested()) deliverInterrupts();
}

// Byte port cycles, the programs' polls, while no trace and no interrupt
// request need the way above: straight to the port's byte handler, then
// the cycle's cost. Nothing stays live across the device's call, and the
// rare steps after it (events falling due, an interrupt raised) are out of
// line, so the common cycle saves no registers.
[[gnu::noinline]] uint8_t inByteThroughEvents(uint8_t v) {
  advanceThroughEvents(bench::kIoAccessNs);
  return v;
}

[[gnu::noinline]] uint8_t inByteThenInterrupt(uint8_t v) {
  deliverInterrupts();
  return v;
}

constexpr uint8_t kPortSlowPath = bench::SlowPath::kTracing | bench::SlowPath::kInterrupt;

uint8_t bInByte(uint16_t port) {
  if (g.machine->slowPath() & kPortSlowPath) return portIn<uint8_t>(port);
  const uint8_t v = g.machine->io.readByte(port);
  bench::Machine& mach = *g.machine;  // the same machine, read again after the call
  if (!mach.clock.advanceWithoutEvents(bench::kIoAccessNs)) return inByteThroughEvents(v);
  if (mach.interruptRequested()) return inByteThenInterrupt(v);
  return v;
}

void bOutByte(uint16_t port, uint8_t value) {
  if (g.machine->slowPath() & kPortSlowPath) return portOut<uint8_t>(port, value);
  g.machine->io.writeByte(port, value);
  bench::Machine& mach = *g.machine;
  if (!mach.clock.advanceWithoutEvents(bench::kIoAccessNs)) return advanceThroughEvents(bench::kIoAccessNs);
  if (mach.interruptRequested()) deliverInterrupts();
}

// A window's access to the device of its region, out of line: the access
// in place then saves no registers, and this one only the region's.
template <typename T>
[[gnu::noinline]] T peekDevice(bench::MemRegion& region, uint32_t address) {
  const auto v = static_cast<T>(bench::MemBus::load(region, address, sizeof(T)));
  afterDeviceAccess(region.readNs);
  return v;
}

template <typename T>
[[gnu::noinline]] void pokeDevice(bench::MemRegion& region, uint32_t address, T value) {
  bench::MemBus::store(region, address, sizeof(T), value, g.machine->clock.ns());
  afterDeviceAccess(region.writeNs);
}

// The fast path: a window's run of plain memory, read and written in place
// while nothing needs the slow path, with the same cost and write log as
// the machine's own access. No interrupt is pending before it (slowPath),
// and only events on the clock can raise one. A window onto a device's
// registers reaches the device of its region straight away (the device may
// raise an interrupt itself).
template <typename T>
T peek(Handle h, uint32_t offset) {
  bench::Machine& mach = *g.machine;
  if (h < g.runCount && !mach.slowPath()) {
    const bench::MemRun& r = g.runs[h];
    if (uint64_t{offset} + sizeof(T) <= r.readBytes) {
      assert(g.windows.address(h, offset, sizeof(T), false) - g.windows.base(h) == offset);
      T v;
      std::memcpy(&v, r.read + offset, sizeof v);
      if (!mach.clock.advanceWithoutEvents(r.readNs)) advanceThroughEvents(r.readNs);
      return v;
    }
    if (offset < r.deviceBytes)
      if (const bench::MemRun::DevicePart* p = r.part(offset, sizeof(T))) {
        assert(g.windows.address(h, offset, sizeof(T), false) == r.deviceAddress + offset);
        return peekDevice<T>(*p->region, r.deviceAddress + offset);
      }
  }
  return peekSlow<T>(h, offset);
}

template <typename T>
void poke(Handle h, uint32_t offset, T value) {
  bench::Machine& mach = *g.machine;
  if (h < g.runCount && !mach.slowPath()) {
    const bench::MemRun& r = g.runs[h];
    if (uint64_t{offset} + sizeof(T) <= r.writeBytes) {
      assert(g.windows.address(h, offset, sizeof(T), true) - g.windows.base(h) == offset);
      std::memcpy(r.write + offset, &value, sizeof value);
      ++r.writes->count;
      r.writes->lastNs = mach.clock.ns();
      if (!mach.clock.advanceWithoutEvents(r.writeNs)) advanceThroughEvents(r.writeNs);
      return;
    }
    if (offset < r.deviceBytes)
      if (const bench::MemRun::DevicePart* p = r.part(offset, sizeof(T))) {
        assert(g.windows.address(h, offset, sizeof(T), true) == r.deviceAddress + offset);
        return pokeDevice<T>(*p->region, r.deviceAddress + offset, value);
      }
  }
  pokeSlow<T>(h, offset, value);
}

// String operations: in place, a piece at a time, while nothing needs the
// slow path: the accesses of a piece all end before the next event falls
// due, so nothing can happen between them. The access that meets an event
// goes the single way (the event runs after it, as it would), then the next
// piece.

// How many accesses of `costNs` each, at most `n`, can be made in place now.
uint32_t inPlace(uint64_t costNs, uint32_t n) {
  const bench::Machine& mach = *g.machine;
  if (mach.slowPath()) return 0;
  const uint64_t now = mach.clock.ns(), due = mach.clock.nextDue();
  if (due <= now) return 0;
  if (!costNs) return n;
  return static_cast<uint32_t>(std::min<uint64_t>(n, (due - now - 1) / costNs));
}

// How many of the next `left` dwords from `at` of window `h` can be made in
// place now, as one piece (0: the next one goes the single way).
uint32_t pieceAt(Handle h, uint32_t at, uint32_t left, bool write) {
  if (h >= g.runCount) return 0;
  const bench::MemRun& r = g.runs[h];
  const uint32_t bytes = write ? r.writeBytes : r.readBytes;
  const uint32_t k = at < bytes ? std::min((bytes - at) / 4, left) : 0;
  return k ? inPlace(write ? r.writeNs : r.readNs, k) : 0;
}

void bPokeDwords(Handle h, uint32_t offset, const uint32_t* values, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    const uint32_t at = offset + 4 * i;
    if (const uint32_t piece = pieceAt(h, at, n - i, true)) {
      const bench::MemRun& r = g.runs[h];
      bench::Clock& clock = g.machine->clock;
      const uint64_t start = clock.ns();
      std::memcpy(r.write + at, values + i, size_t{piece} * 4);
      r.writes->count += piece;
      r.writes->lastNs = start + (piece - 1) * r.writeNs;
      clock.advanceWithoutEvents(piece * r.writeNs);
      i += piece;
      continue;
    }
    poke<uint32_t>(h, at, values[i]);
    ++i;
  }
}

void bPeekDwords(Handle h, uint32_t offset, uint32_t* values, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    const uint32_t at = offset + 4 * i;
    if (const uint32_t piece = pieceAt(h, at, n - i, false)) {
      const bench::MemRun& r = g.runs[h];
      std::memcpy(values + i, r.read + at, size_t{piece} * 4);
      g.machine->clock.advanceWithoutEvents(piece * r.readNs);
      i += piece;
      continue;
    }
    values[i] = peek<uint32_t>(h, at);
    ++i;
  }
}

// The first of `n` dwords at `p` that differs from `expected` under `mask`
// (n when none does); its value in `v`.
uint32_t firstDifference(const uint8_t* p, const uint32_t* expected, uint32_t n, uint32_t mask, uint32_t& v) {
  uint32_t i = 0;
  // Unmasked, the library's comparison finds a whole piece equal fastest;
  // masked, eight dwords at a time while all match. One by one from the
  // first difference.
  if (mask == ~0u && std::memcmp(p, expected, size_t{n} * 4) == 0) return n;
  for (; mask != ~0u && i + 8 <= n; i += 8) {
    uint32_t differ = 0;
    for (uint32_t k = 0; k < 8; ++k) {
      std::memcpy(&v, p + 4 * (i + k), sizeof v);
      differ |= v ^ expected[i + k];
    }
    if (differ & mask) break;
  }
  for (; i < n; ++i) {
    std::memcpy(&v, p + 4 * i, sizeof v);
    if ((v ^ expected[i]) & mask) return i;
  }
  return n;
}

uint32_t bCompareDwords(Handle h, uint32_t offset, const uint32_t* expected, uint32_t n, uint32_t mask,
                        uint32_t* found) {
  for (uint32_t i = 0; i < n;) {
    const uint32_t at = offset + 4 * i;
    if (const uint32_t piece = pieceAt(h, at, n - i, false)) {
      const bench::MemRun& r = g.runs[h];
      uint32_t v = 0;
      const uint32_t same = firstDifference(r.read + at, expected + i, piece, mask, v);
      g.machine->clock.advanceWithoutEvents((same < piece ? same + 1 : piece) * r.readNs);
      if (same < piece) {
        *found = v;
        return i + same;
      }
      i += piece;
      continue;
    }
    const uint32_t v = peek<uint32_t>(h, at);
    if ((v ^ expected[i]) & mask) {
      *found = v;
      return i;
    }
    ++i;
  }
  return n;
}

bool benchStart(const char*, std::string& error) {
  std::string name;
  std::unique_ptr<bench::Machine> machine = loadBench(error, name);
  if (!machine) return false;
  resetState(std::move(machine));
  const char* path = std::getenv("DIAG_BENCH");
  st().benchFile = path ? path : "";
  m().openOutput = openPicture;
  if (const char* trace = std::getenv("DIAG_TRACE"); trace && *trace) {
    std::string reason;
    std::FILE* file = openOutput(trace, true, reason);
    if (!file) {
      error = "cannot open the trace file '" + printable(trace) + "': " + reason;
      return false;
    }
    m().trace.adopt(file, trace);
  }
  if (const char* folder = std::getenv("DIAG_SNAPSHOTS"); folder && *folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
      // A loop of links, a name or path too long: one line, like a missing folder.
      error = "cannot use the snapshot folder '" + printable(folder) + "'" + (ec ? ": " + ec.message() : "");
      return false;
    }
    m().snapshotFolder = folder;
  }
  std::fprintf(stderr, "bench: %s (%s)\n", printable(name).c_str(), printable(m().summary).c_str());
  st().wallStart = std::chrono::steady_clock::now();
  return true;
}

void benchFinish() {
  if (!st().machine) return;
  std::fflush(stdout);
  for (auto& last : m().atExit) last();
  if (std::string reason; !m().trace.flush(reason))
    std::fprintf(stderr, "bench: writing the trace '%s' failed: %s\n", printable(m().trace.path()).c_str(),
                 reason.c_str());
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - st().wallStart).count();
  std::fprintf(stderr, "bench: %.2f s board time in %.2f s\n", m().clock.ns() / 1e9, wall);
}

Handle bAllocHandle() { return windowsChanged(g.windows.alloc()); }
int bMapPhysical(Handle h, uint32_t physical, uint32_t size) { return windowsChanged(g.windows.map(h, physical, size)); }
uint32_t bPhysicalBase(Handle h) { return g.windows.base(h); }
int bFreeHandle(Handle h) { return windowsChanged(g.windows.release(h)); }

int bAllocDosBuffer(uint32_t bytes, uint16_t* segment, Handle* selector, uint32_t* largest) {
  return windowsChanged(g.dos.alloc(g.windows, bytes, segment, selector, largest));
}
int bFreeDosBuffer(Handle selector) { return windowsChanged(g.dos.free(g.windows, selector)); }
int bResizeDosBuffer(Handle selector, uint32_t bytes, uint32_t* largest) {
  return windowsChanged(g.dos.resize(g.windows, selector, bytes, largest));
}
int bSegmentBase(Handle selector, uint32_t* base) { return DosMemory::segmentBase(g.windows, selector, base); }

uint16_t bCallBiosInterrupt(uint8_t interrupt, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  uint16_t r = m().softwareInterrupt(interrupt, ax, bx, cx, dx);
  deliverInterrupts();
  return r;
}

void bFarCall32(uint32_t entry, Regs32& regs) {
  bench::FirmwareRegs r{regs.eax, regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi, false};
  m().farCall(entry, r);
  regs = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.carry};
  deliverInterrupts();
}

void bDisableInterrupts() { st().interruptsOn = false; }
void bEnableInterrupts() {
  st().interruptsOn = true;
  if (g.machine->interruptRequested()) deliverInterrupts();
}

int bSetIrqEnabled(int irq, int mode) {
  uint16_t port = irq < 8 ? 0x21 : 0xA1;
  uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
  uint8_t mask = portIn<uint8_t>(port);
  if (mode == 1 || mode == 0) {
    mask = mode == 1 ? static_cast<uint8_t>(mask & ~bit) : static_cast<uint8_t>(mask | bit);
    portOut<uint8_t>(port, mask);
    if (mode == 1 && irq >= 8) {  // the cascade line must be open too
      uint8_t master = portIn<uint8_t>(0x21);
      if (master & 0x04) portOut<uint8_t>(0x21, static_cast<uint8_t>(master & ~0x04));
    }
    mask = portIn<uint8_t>(port);
  }
  return (mask & bit) ? 0 : 1;
}

IrqHandler bInstallIrqHandler(IrqHandler handler, int vector) {
  IrqHandler previous = st().handlers[vector];
  st().handlers[vector] = handler;
  return previous;
}

bool bWantsSnapshots() { return !m().snapshotFolder.empty(); }

// Into the snapshot folder, numbered with the display pictures; the name
// keeps only letters, digits, '.', '-' and '_'.
void bSaveSnapshot(const char* name, const std::string& content) {
  bench::Machine& mach = m();
  if (mach.snapshotFolder.empty()) return;
  const std::string file = pictureFileName(++mach.snapshots, name);
  const std::string path = mach.snapshotFolder + "/" + file;
  std::string reason;
  if (writePicture(path, content, reason)) {
    mach.trace.note("snapshot " + path);
    mach.pictures.push_back(file);
    return;
  }
  std::fprintf(stderr, "bench: cannot write the snapshot '%s': %s\n", printable(path).c_str(), reason.c_str());
}

int bReadKeyEcho() {
  const int key = m().nextConsoleKey();
  if (key >= 0) std::putchar(key);
  return key;
}

DateTime bNow() {
  std::time_t t = st().dateStart + static_cast<std::time_t>(m().clock.ns() / 1000000000ull);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint64_t bMicroseconds() { return m().clock.ns() / 1000; }
// A pure wait: time runs from event to event, so that an interrupt a device
// raises on the way is served at its own time.
void bDelayMicroseconds(uint64_t us) {
  bench::Clock& clock = m().clock;
  const uint64_t end = clock.ns() + us * 1000;
  deliverInterrupts();
  while (clock.ns() < end) {
    clock.advanceTo(std::max(clock.ns(), std::min(end, clock.nextDue())));
    deliverInterrupts();
  }
}

void bDescribeRun(RunInfo& info) {
  if (!st().machine) return;
  info.benchFile = st().benchFile;
  info.boardSeconds = static_cast<double>(m().clock.ns()) / 1e9;
  info.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - st().wallStart).count();
  info.snapshotFolder = m().snapshotFolder;
  info.pictures = m().pictures;
}

}  // namespace

std::unique_ptr<bench::Machine> loadBench(std::string& error, std::string& name) {
  const char* path = std::getenv("DIAG_BENCH");
  bench::BenchConfig config;
  if (path && *path) {
    auto c = bench::loadBenchFile(path, error);
    if (!c) {
      error = "bench file " + error;
      return nullptr;
    }
    config = *c;
  } else {
    config = bench::defaultBench();
  }
  std::unique_ptr<bench::Machine> machine = bench::buildMachine(config, error);
  if (!machine) {
    error = "bench file " + error;
    return nullptr;
  }
  name = !config.name.empty() ? config.name : config.source.empty() ? "default bench" : config.source;
  return machine;
}

void benchInstall(std::unique_ptr<bench::Machine> machine) {
  resetState(std::move(machine));
  useOps(&benchOps);
}

bench::Machine& benchMachine() { return m(); }

const Ops benchOps = {
    .name = "bench",
    .start = benchStart,
    .finish = benchFinish,
    .inByte = bInByte,
    .inWord = portIn<uint16_t>,
    .inDword = portIn<uint32_t>,
    .outByte = bOutByte,
    .outWord = portOut<uint16_t>,
    .outDword = portOut<uint32_t>,
    .allocHandle = bAllocHandle,
    .mapPhysical = bMapPhysical,
    .physicalBase = bPhysicalBase,
    .freeHandle = bFreeHandle,
    .peekByte = peek<uint8_t>,
    .peekWord = peek<uint16_t>,
    .peekDword = peek<uint32_t>,
    .pokeByte = poke<uint8_t>,
    .pokeWord = poke<uint16_t>,
    .pokeDword = poke<uint32_t>,
    .pokeDwords = bPokeDwords,
    .peekDwords = bPeekDwords,
    .compareDwords = bCompareDwords,
    .allocDosBuffer = bAllocDosBuffer,
    .freeDosBuffer = bFreeDosBuffer,
    .resizeDosBuffer = bResizeDosBuffer,
    .segmentBase = bSegmentBase,
    .callBiosInterrupt = bCallBiosInterrupt,
    .farCall32 = bFarCall32,
    .disableInterrupts = bDisableInterrupts,
    .enableInterrupts = bEnableInterrupts,
    .setIrqEnabled = bSetIrqEnabled,
    .installIrqHandler = bInstallIrqHandler,
    .wantsSnapshots = bWantsSnapshots,
    .saveSnapshot = bSaveSnapshot,
    .readKeyEcho = bReadKeyEcho,
    .now = bNow,
    .microseconds = bMicroseconds,
    .delayMicroseconds = bDelayMicroseconds,
    .describeRun = bDescribeRun,
};

}  // namespace plat
