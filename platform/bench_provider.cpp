#include "platform/bench_provider.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "bench/config/bench_config.h"
#include "platform/providers.h"

namespace plat {

namespace {

struct Window {
  uint32_t physical = 0, size = 0;
  bool mapped = false;
};

struct DosBlock {
  uint32_t physical, size;
};

struct State {
  std::unique_ptr<bench::Machine> machine;
  std::map<Handle, Window> windows;
  std::map<Handle, DosBlock> dosBlocks;
  Handle nextHandle = 2;
  bool interruptsOn = true;
  bool inHandler = false;
  std::map<int, IrqHandler> handlers;  // by interrupt vector
  std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
  std::time_t dateStart = std::time(nullptr);
};

State& st() {
  static State s;
  return s;
}

bench::Machine& m() { return *st().machine; }

void resetState(std::unique_ptr<bench::Machine> machine) {
  State& s = st();
  s.machine = std::move(machine);
  s.windows.clear();
  s.dosBlocks.clear();
  s.windows[kLowMemory] = {0, 0x100000, true};
  s.nextHandle = 2;
  s.interruptsOn = true;
  s.inHandler = false;
  s.handlers.clear();
}

// Delivers a pending device interrupt to the installed handler, as the CPU
// would between two instructions.
void deliverInterrupts() {
  State& s = st();
  if (!s.interruptsOn || s.inHandler || !s.machine->acknowledgeInterrupt) return;
  int irq = s.machine->acknowledgeInterrupt();
  if (irq < 0) return;
  auto it = s.handlers.find(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
  if (it == s.handlers.end() || !it->second) return;
  s.inHandler = true;
  it->second();
  s.inHandler = false;
}

template <typename T>
T portIn(uint16_t port) {
  T v = static_cast<T>(m().ioRead(port, sizeof(T)));
  deliverInterrupts();
  return v;
}

template <typename T>
void portOut(uint16_t port, T value) {
  m().ioWrite(port, sizeof(T), value);
  deliverInterrupts();
}

uint32_t address(Handle h, uint32_t offset) {
  auto it = st().windows.find(h);
  if (it == st().windows.end() || !it->second.mapped) {
    std::fprintf(stderr, "bench: access through an unmapped window (handle %u, offset 0x%x)\n", h, offset);
    std::abort();
  }
  return it->second.physical + offset;
}

template <typename T>
T peek(Handle h, uint32_t offset) {
  T v = static_cast<T>(m().memRead(address(h, offset), sizeof(T)));
  deliverInterrupts();
  return v;
}

template <typename T>
void poke(Handle h, uint32_t offset, T value) {
  m().memWrite(address(h, offset), sizeof(T), value);
  deliverInterrupts();
}

bool benchStart(const char*, std::string& error) {
  const char* path = std::getenv("DIAG_BENCH");
  bench::BenchConfig config;
  if (path && *path) {
    auto c = bench::loadBenchFile(path, error);
    if (!c) {
      error = "bench file " + error;
      return false;
    }
    config = *c;
  } else {
    config = bench::defaultBench();
  }
  resetState(bench::buildMachine(config));
  if (const char* trace = std::getenv("DIAG_TRACE"); trace && *trace) {
    if (!m().trace.open(trace)) {
      error = std::string("cannot open the trace file '") + trace + "'";
      return false;
    }
  }
  if (const char* folder = std::getenv("DIAG_SNAPSHOTS"); folder && *folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
      error = std::string("cannot use the snapshot folder '") + folder + "'";
      return false;
    }
    m().snapshotFolder = folder;
  }
  std::string name = !config.name.empty() ? config.name : config.source.empty() ? "default bench" : config.source;
  std::fprintf(stderr, "bench: %s (%s)\n", name.c_str(), m().summary.c_str());
  st().wallStart = std::chrono::steady_clock::now();
  return true;
}

void benchFinish() {
  if (!st().machine) return;
  std::fflush(stdout);
  for (auto& last : m().atExit) last();
  m().trace.flush();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - st().wallStart).count();
  std::fprintf(stderr, "bench: %.2f s board time in %.2f s\n", m().clock.ns() / 1e9, wall);
}

Handle bAllocHandle() {
  State& s = st();
  if (s.nextHandle == 0xFFFF) return 0;
  Handle h = s.nextHandle++;
  s.windows[h] = {};
  return h;
}

int bMapPhysical(Handle h, uint32_t physical, uint32_t size) {
  auto it = st().windows.find(h);
  if (it == st().windows.end() || size == 0 || physical + (size - 1) < physical) return 1;
  it->second = {physical, size, true};
  return 0;
}

uint32_t bPhysicalBase(Handle h) {
  auto it = st().windows.find(h);
  return it == st().windows.end() ? 0 : it->second.physical;
}

int bFreeHandle(Handle h) {
  if (h == kLowMemory) return 1;
  return st().windows.erase(h) ? 0 : 1;
}

// Conventional memory for bus masters: blocks from 0x20000 up to 0x9FFFF,
// paragraph-aligned, first fit.
int bAllocDosBuffer(uint32_t bytes, uint16_t* segment, Handle* selector) {
  State& s = st();
  uint32_t size = (bytes >> 4) << 4;
  uint32_t at = 0x20000;
  for (const auto& [h, b] : s.dosBlocks)
    if (b.physical < at + size && at < b.physical + b.size) at = (b.physical + b.size + 15) & ~15u;
  if (size == 0 || at + size > 0xA0000) return 8;  // insufficient memory
  Handle h = bAllocHandle();
  if (!h) return 8;
  bMapPhysical(h, at, size);
  s.dosBlocks[h] = {at, size};
  *segment = static_cast<uint16_t>(at >> 4);
  *selector = h;
  return 0;
}

int bFreeDosBuffer(Handle selector) {
  if (!st().dosBlocks.erase(selector)) return 9;  // invalid block
  bFreeHandle(selector);
  return 0;
}

int bSegmentBase(Handle selector, uint32_t* base) {
  auto it = st().windows.find(selector);
  if (it == st().windows.end()) return 0x8022;  // invalid selector
  *base = it->second.physical;
  return 0;
}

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
  deliverInterrupts();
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
  std::string file;
  for (const char* c = name; *c; ++c) file += std::isalnum(static_cast<unsigned char>(*c)) || std::strchr(".-_", *c) ? *c : '_';
  char number[16];
  std::snprintf(number, sizeof number, "%03d-", ++mach.snapshots);
  const std::string path = mach.snapshotFolder + "/" + number + file;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (out) mach.trace.note("snapshot " + path);
  else std::fprintf(stderr, "bench: cannot write the snapshot %s\n", path.c_str());
}

int bReadKeyEcho() {
  std::string& keys = m().consoleKeys;
  if (keys.empty()) return -1;
  int key = static_cast<unsigned char>(keys.front());
  keys.erase(keys.begin());
  std::putchar(key);
  return key;
}

DateTime bNow() {
  std::time_t t = st().dateStart + static_cast<std::time_t>(m().clock.ns() / 1000000000ull);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint64_t bMicroseconds() { return m().clock.ns() / 1000; }
void bDelayMicroseconds(uint64_t us) {
  m().delay(us * 1000);
  deliverInterrupts();
}

}  // namespace

void benchInstall(std::unique_ptr<bench::Machine> machine) {
  resetState(std::move(machine));
  useOps(&benchOps);
}

bench::Machine& benchMachine() { return m(); }

const Ops benchOps = {
    .name = "bench",
    .start = benchStart,
    .finish = benchFinish,
    .inByte = portIn<uint8_t>,
    .inWord = portIn<uint16_t>,
    .inDword = portIn<uint32_t>,
    .outByte = portOut<uint8_t>,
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
    .allocDosBuffer = bAllocDosBuffer,
    .freeDosBuffer = bFreeDosBuffer,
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
};

}  // namespace plat
