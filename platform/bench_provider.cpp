/*
 * Serves the platform's operations table from a simulated machine: ports, memory windows, DOS
 * buffers, firmware calls, interrupts, time and snapshots. benchStart builds the machine from a
 * bench file or the built-in bench, while benchInstall takes one ready made; both go through
 * resetState, which has to run before the operations that use the shared State's machine. A memory
 * access turns handle and offset into a checked physical address and then goes to the machine. DOS
 * buffers are ordinary windows with an extra record kept by address. Interrupts the machine raises
 * wait until deliverInterrupts calls the program's handler, between accesses or during a delay.
 */
#include "platform/bench_provider.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "bench/config/bench_config.h"
#include "platform/providers.h"
#include "platform/run_info.h"

namespace plat {

namespace {

// A window handle: never handed out, mapping a range (or nothing yet), or
// released. Handles are not used again once released.
struct Window {
  enum Use : uint8_t { kUnused, kAllocated, kReleased };
  uint32_t physical = 0, size = 0;  // size 0: nothing mapped
  Use use = kUnused;
};

// The size is in whole paragraphs and has to stay equal to the size of the selector's window: this
// one decides where gaps begin, the window's decides which accesses pass.
struct DosBlock {
  Handle selector;
  uint32_t size;
};

struct State {
  std::unique_ptr<bench::Machine> machine;
  std::vector<Window> windows;  // by handle, up to the last handed out: a constant-time look-up
  std::map<uint32_t, DosBlock> dosBlocks;  // by physical address
  // Handle 0 is bAllocHandle's failure answer, so counting starts above it.
  Handle nextHandle = 2;
  bool interruptsOn = true;
  bool inHandler = false;
  std::map<int, IrqHandler> handlers;  // by interrupt vector
  std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
  std::time_t dateStart = std::time(nullptr);
  std::string benchFile;  // empty: the built-in bench
};

// The one machine the provider serves, and what the program holds on it.
State g;

State& st() { return g; }

bench::Machine& m() { return *g.machine; }

// Drops the windows, blocks and handlers held on the previous machine, but leaves benchFile,
// wallStart and dateStart as they were.
void resetState(std::unique_ptr<bench::Machine> machine) {
  State& s = st();
  s.machine = std::move(machine);
  s.windows.assign(kLowMemory + 1, Window{});
  s.dosBlocks.clear();
  // Low memory is mapped from the start: physical 0 up to 1 MB, without a call to bMapPhysical.
  s.windows[kLowMemory] = {0, 0x100000, Window::kAllocated};
  s.nextHandle = 2;
  s.interruptsOn = true;
  s.inHandler = false;
  s.handlers.clear();
}

// Delivers a pending device interrupt to the installed handler, as the CPU
// would between two instructions.
void deliverInterrupts() {
  State& s = st();
  // These tests come before the acknowledge, so an interrupt held back by disabled interrupts or a
  // running handler stays pending for a later call.
  if (!s.machine->interruptRequested() || !s.interruptsOn || s.inHandler) return;
  int irq = s.machine->acknowledgeInterrupt();
  if (irq < 0) return;
  // IRQ 0-7 use vectors 0x08-0x0F and IRQ 8-15 use 0x70-0x77: IRQ 5 looks up 0x0D, IRQ 10 looks up
  // 0x72.
  auto it = s.handlers.find(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
  if (it == s.handlers.end() || !it->second) return;
  // The handler's own port and memory accesses come back into this function; the flag keeps them
  // from starting a second handler inside the first.
  s.inHandler = true;
  it->second();
  s.inHandler = false;
}

template <typename T>
T portIn(uint16_t port) {
  // The value is taken before any handler runs, so a handler that touches the same port cannot
  // change what this read returns.
  T v = static_cast<T>(m().ioRead(port, sizeof(T)));
  deliverInterrupts();
  return v;
}

template <typename T>
void portOut(uint16_t port, T value) {
  m().ioWrite(port, sizeof(T), value);
  deliverInterrupts();
}

// A program fault real hardware would punish (a protection fault under the
// DOS extender): one line naming the window, the offset and the width, and
// the status of a broken set-up.
[[noreturn]] void windowFault(Handle h, uint32_t offset, int width, bool write) {
  // A handle past the table gets a default Window, which reads as never allocated.
  const Window w = h < g.windows.size() ? g.windows[h] : Window{};
  const char* kind = width == 1 ? "byte" : width == 2 ? "word" : "dword";
  char where[64] = "";
  if (w.size) std::snprintf(where, sizeof where, " (0x%08x, %u bytes)", w.physical, w.size);
  // The order matters: unused and released windows also have size 0, so their use is tested before
  // the size to name the real cause.
  const char* why = w.use == Window::kUnused     ? "which was never allocated"
                    : w.use == Window::kReleased ? "which was released"
                    : !w.size                    ? "which maps nothing"
                    : uint64_t{w.physical} + offset + width > (1ull << 32) ? "wrapping past 4 GB"
                                                                             : "outside the window";
  // Pushes out the program's own output first, so that it comes before the fault line.
  std::fflush(stdout);
  std::fprintf(stderr, "bench: program fault: %s %s at offset 0x%08x of window %u%s, %s\n", kind,
               write ? "write" : "read", offset, h, where, why);
  std::exit(kSetupFailed);
}

// The physical address of `width` bytes at `offset` of window `h`, checked.
inline uint32_t address(Handle h, uint32_t offset, int width, bool write) {
  if (h >= g.windows.size()) windowFault(h, offset, width, write);
  const Window& w = g.windows[h];
  // The sum is made in 64 bits: offset 0xFFFFFFFF with width 4 would wrap to 3 in 32 bits and pass
  // as inside the window.
  if (uint64_t{offset} + static_cast<unsigned>(width) > w.size || w.use != Window::kAllocated)
    windowFault(h, offset, width, write);
  return w.physical + offset;
}

template <typename T>
T peek(Handle h, uint32_t offset) {
  T v = static_cast<T>(g.machine->memRead(address(h, offset, sizeof(T), false), sizeof(T)));
  if (g.machine->interruptRequested()) deliverInterrupts();
  return v;
}

template <typename T>
void poke(Handle h, uint32_t offset, T value) {
  g.machine->memWrite(address(h, offset, sizeof(T), true), sizeof(T), value);
  if (g.machine->interruptRequested()) deliverInterrupts();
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
  std::unique_ptr<bench::Machine> machine = bench::buildMachine(config, error);
  if (!machine) {
    error = "bench file " + error;
    return false;
  }
  // The machine has to be in place before the trace and snapshot settings below, which reach it
  // through m().
  resetState(std::move(machine));
  st().benchFile = path ? path : "";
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
  // Restarted last, so that building the machine and opening the trace do not count as run time.
  st().wallStart = std::chrono::steady_clock::now();
  return true;
}

void benchFinish() {
  if (!st().machine) return;
  std::fflush(stdout);
  // The exit callbacks run before the trace is flushed, so that anything they add to it is still
  // written out.
  for (auto& last : m().atExit) last();
  m().trace.flush();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - st().wallStart).count();
  std::fprintf(stderr, "bench: %.2f s board time in %.2f s\n", m().clock.ns() / 1e9, wall);
}

Handle bAllocHandle() {
  State& s = st();
  // Handles run up to 0xFFFE; after that each call fails with 0, since released handles are not
  // reused.
  if (s.nextHandle == 0xFFFF) return 0;
  Handle h = s.nextHandle++;
  // Growing the table may move it, so a Window pointer or reference obtained earlier must not be
  // used after this call.
  s.windows.resize(h + 1u);
  s.windows[h] = {0, 0, Window::kAllocated};
  return h;
}

// The window of a handle in use, or none.
Window* allocated(Handle h) {
  return h < g.windows.size() && g.windows[h].use == Window::kAllocated ? &g.windows[h] : nullptr;
}

int bMapPhysical(Handle h, uint32_t physical, uint32_t size) {
  Window* w = allocated(h);
  // Using size - 1 lets a window end exactly at 4 GB: 0xFFFFF000 with size 0x1000 gives 0xFFFFFFFF
  // and passes, while size 0x1001 wraps to 0 and is refused. This is why address() can add an
  // offset within the window without overflow.
  if (!w || size == 0 || physical + (size - 1) < physical) return 1;
  w->physical = physical;
  w->size = size;
  return 0;
}

// An answer of 0 is ambiguous: a handle not in use gives it, and so does a window based at
// physical 0 or not yet mapped.
uint32_t bPhysicalBase(Handle h) {
  const Window* w = allocated(h);
  return w ? w->physical : 0;
}

int bFreeHandle(Handle h) {
  Window* w = allocated(h);
  if (h == kLowMemory || !w) return 1;
  *w = {0, 0, Window::kReleased};
  return 0;
}

// Conventional memory for bus masters, 0x20000..0x9FFFF, kept as DOS keeps
// it: blocks of whole paragraphs in address order, never overlapping, the
// first gap that fits taken.
constexpr uint32_t kDosFirst = 0x20000, kDosEnd = 0xA0000, kParagraph = 16;
// The first is returned for a zero size, no fitting gap or no handle left, the second for a
// selector that owns no block.
constexpr int kDosNoMemory = 8, kDosBadBlock = 9;

// `bytes` rounded up to whole paragraphs.
uint64_t wholeParagraphs(uint32_t bytes) { return (uint64_t{bytes} + kParagraph - 1) / kParagraph * kParagraph; }

// Where the block after `at` (or the pool) ends the room free from `at`.
uint32_t roomFrom(uint32_t at) {
  // upper_bound skips a block that starts at `at` itself, so the room includes that block's own
  // bytes: with blocks at 0x20000 and 0x24000, the room from 0x20000 is 0x4000.
  auto next = g.dosBlocks.upper_bound(at);
  return (next == g.dosBlocks.end() ? kDosEnd : next->first) - at;
}

int bAllocDosBuffer(uint32_t bytes, uint16_t* segment, Handle* selector, uint32_t* largest) {
  // 17 bytes become 32 and 0 stays 0. The 64-bit result keeps a request near 4 GB from wrapping
  // round to a small size that would fit.
  const uint64_t size = wholeParagraphs(bytes);
  uint32_t at = kDosFirst, biggest = 0;
  // Walks the gaps in address order, with `at` as the start of the current one. With blocks
  // 0x20000-0x20FFF and 0x22000-0x22FFF, a request for 0x800 finds no room at 0x20000, moves on to
  // 0x21000, finds 0x1000 bytes free there and stops, giving segment 0x2100.
  for (auto it = g.dosBlocks.begin();; ++it) {
    const uint32_t gapEnd = it == g.dosBlocks.end() ? kDosEnd : it->first;
    // A zero size never stops the walk, so such a request fails but still reports the largest gap.
    if (size && gapEnd - at >= size) break;
    biggest = std::max(biggest, gapEnd - at);
    if (it == g.dosBlocks.end()) {
      if (largest) *largest = biggest;
      return kDosNoMemory;
    }
    at = it->first + it->second.size;
  }
  // The selector is a plain window handle, so peek and poke work on the buffer. If handles have
  // run out, nothing is recorded and `largest` is left untouched.
  Handle h = bAllocHandle();
  if (!h) return kDosNoMemory;
  bMapPhysical(h, at, static_cast<uint32_t>(size));
  g.dosBlocks[at] = {h, static_cast<uint32_t>(size)};
  *segment = static_cast<uint16_t>(at / kParagraph);
  *selector = h;
  return 0;
}

// A linear search, because the map is ordered by address and not by selector; gives end() when the
// handle is no DOS buffer.
std::map<uint32_t, DosBlock>::iterator dosBlockOf(Handle selector) {
  auto it = g.dosBlocks.begin();
  while (it != g.dosBlocks.end() && it->second.selector != selector) ++it;
  return it;
}

int bFreeDosBuffer(Handle selector) {
  auto it = dosBlockOf(selector);
  if (it == g.dosBlocks.end()) return kDosBadBlock;
  g.dosBlocks.erase(it);
  bFreeHandle(selector);
  return 0;
}

// Grows or shrinks a block where it lies.
int bResizeDosBuffer(Handle selector, uint32_t bytes, uint32_t* largest) {
  auto it = dosBlockOf(selector);
  if (it == g.dosBlocks.end()) return kDosBadBlock;
  const uint64_t size = wholeParagraphs(bytes);
  const uint32_t room = roomFrom(it->first);
  // On failure the block keeps its old size, and `largest` tells how far it could grow in place;
  // blocks are not moved.
  if (!size || size > room) {
    if (largest) *largest = room;
    return kDosNoMemory;
  }
  it->second.size = static_cast<uint32_t>(size);
  // The window has to follow the block, or accesses would still be checked against the old size.
  g.windows[selector].size = static_cast<uint32_t>(size);
  return 0;
}

// Accepts any handle in use, not just DOS buffers; `base` is left unwritten on failure.
int bSegmentBase(Handle selector, uint32_t* base) {
  const Window* w = allocated(selector);
  if (!w) return 0x8022;  // invalid selector
  *base = w->physical;
  return 0;
}

uint16_t bCallBiosInterrupt(uint8_t interrupt, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  uint16_t r = m().softwareInterrupt(interrupt, ax, bx, cx, dx);
  deliverInterrupts();
  return r;
}

void bFarCall32(uint32_t entry, Regs32& regs) {
  // The carry goes in clear, so a set carry in the result comes from the call.
  bench::FirmwareRegs r{regs.eax, regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi, false};
  m().farCall(entry, r);
  regs = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.carry};
  deliverInterrupts();
}

void bDisableInterrupts() { st().interruptsOn = false; }
void bEnableInterrupts() {
  // Set before delivering, since deliverInterrupts returns at once while interrupts are off; one
  // interrupt that became pending meanwhile is then served here.
  st().interruptsOn = true;
  deliverInterrupts();
}

// Mode 1 enables, 0 disables, and any other value just queries; the result is 1 when the line is
// enabled. A set mask bit blocks its line: IRQ 10 is bit 2 (0x04) of port 0xA1. The mask is read
// back after a change, so the answer reflects what the controller holds.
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
  // The look-up creates an empty entry for a new vector, so the caller gets an empty handler back;
  // deliverInterrupts skips empty ones, which makes it valid to reinstall later.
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
  // The cast keeps isalnum defined for bytes above 0x7F. "a b/c" becomes "a_b_c", so a slash in
  // the name cannot start a subfolder.
  for (const char* c = name; *c; ++c) file += std::isalnum(static_cast<unsigned char>(*c)) || std::strchr(".-_", *c) ? *c : '_';
  char number[16];
  // The counter moves on even if the write then fails, so numbers may have gaps; the first,
  // counting from 0, gives "001-".
  std::snprintf(number, sizeof number, "%03d-", ++mach.snapshots);
  const std::string path = mach.snapshotFolder + "/" + number + file;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closed before the stream is tested, because buffered data may fail to reach the disk only at
  // this point.
  out.close();
  if (out) mach.trace.note("snapshot " + path);
  else std::fprintf(stderr, "bench: cannot write the snapshot %s\n", path.c_str());
}

int bReadKeyEcho() {
  std::string& keys = m().consoleKeys;
  if (keys.empty()) return -1;
  // Without the cast, a byte such as 0xFF could come out as -1, the answer for no key waiting.
  int key = static_cast<unsigned char>(keys.front());
  keys.erase(keys.begin());
  std::putchar(key);
  return key;
}

DateTime bNow() {
  // The calendar follows simulated time: the host's date at start-up plus the machine's whole
  // elapsed seconds, however long the run really takes.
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
  // Serves what is already pending before time moves, even for a delay of 0.
  deliverInterrupts();
  while (clock.ns() < end) {
    // Stops at the next event or the end, whichever is first; max keeps an overdue event from
    // setting the clock back. From 0 with an end of 5000 ns and an event at 2000, the steps are
    // 2000 and then 5000, unless a further event falls between.
    clock.advanceTo(std::max(clock.ns(), std::min(end, clock.nextDue())));
    deliverInterrupts();
  }
}

void bDescribeRun(RunInfo& info) {
  // Without a machine, `info` keeps whatever the caller put there.
  if (!st().machine) return;
  info.benchFile = st().benchFile;
  info.boardSeconds = static_cast<double>(m().clock.ns()) / 1e9;
  info.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - st().wallStart).count();
  info.snapshotFolder = m().snapshotFolder;
  info.snapshots = m().snapshots;
}

}  // namespace

void benchInstall(std::unique_ptr<bench::Machine> machine) {
  resetState(std::move(machine));
  useOps(&benchOps);
}

// Needs a machine installed first; the reference ends with the next benchInstall or benchStart
// that replaces it.
bench::Machine& benchMachine() { return m(); }

// Designated initializers have to follow the member order of Ops, so a new entry goes at its
// member's place. The port and memory entries are one template instantiated per width.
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
