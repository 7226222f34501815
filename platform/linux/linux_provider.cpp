// Real hardware under Linux. The programs were written for a PC they own;
// here the kernel owns it, so the provider keeps for itself what the kernel
// will not share (the configuration ports, the timer and the interrupt
// controllers, the firmware's PCI services) and passes the rest through the
// host: configuration space, device memory, the few legacy ports a test
// needs, DMA and the card's interrupt.
#include "platform/linux/linux_provider.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "bench/core/machine.h"
#include "bench/devices/pic8259.h"
#include "bench/devices/pit8254.h"
#include "platform/dos_memory.h"
#include "platform/linux/bench_host.h"
#include "platform/linux/config_ports.h"
#include "platform/linux/pci_bios.h"
#include "platform/linux/sysfs_host.h"
#include "platform/linux/x86_bios.h"
#include "platform/output_files.h"
#include "platform/picture_folder.h"
#include "platform/providers.h"
#include "platform/run_info.h"
#include "platform/windows.h"

namespace plat::linuxhw {

namespace {

// Bytes of the provider's own: conventional memory the program keeps for
// itself, the shadowed video BIOS, the firmware area. Reads past the bytes
// held float high, as an empty ROM socket does.
class BytesWindow : public HostWindow {
 public:
  BytesWindow(std::vector<uint8_t> bytes, bool writable) : bytes_(std::move(bytes)), writable_(writable) {}
  uint32_t read(uint32_t offset, int width) override {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
      v |= uint32_t{offset + i < bytes_.size() ? bytes_[offset + i] : uint8_t{0xFF}} << (8 * i);
    return v;
  }
  void write(uint32_t offset, int width, uint32_t value) override {
    if (!writable_) return;
    for (int i = 0; i < width && offset + i < bytes_.size(); ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }

 private:
  std::vector<uint8_t> bytes_;
  bool writable_;
};

// What a found function holds in the provider.
struct Found {
  std::unique_ptr<HostWindow> bars[6];
  std::unique_ptr<BytesWindow> rom;
  uint32_t romBar = 0;  // configuration dword 0x30 as the program last wrote it
  uint8_t interruptLine = 0xFF;
  // The program works with it: wrote its configuration or reached its BARs.
  // Only such functions are given DMA and interrupts; the machine's other bus
  // masters (disks, network) stay the kernel's.
  bool touched = false;
  bool plainHeader = false;  // header type 0: six BARs at 0x10..0x27
};

// Where a window's accesses go: physical [lo, hi) to `to`, whose offset 0
// is at physical `base`.
struct Route {
  uint64_t lo = 1, hi = 0;
  HostWindow* to = nullptr;
  uint32_t base = 0;
  bool own = false;  // the provider's own bytes, not the host's hardware
};

// A window's accesses that need no look-up: offsets [lo, hi) of its handle
// reach `to` at offset + shift, checked against the window and its route
// when these were resolved; made in place at `direct` + offset + shift
// where the host allows it. Forgotten whenever a window or a route changes.
// On a simulated host, offsets [plainLo, plainLo + plainRead) inside them
// are read at run.read, up to plainLo + plainWrite written at run.write
// (both from plainLo), while the run holds (plainHolds).
struct FastWindow {
  uint32_t lo = 1, hi = 0;  // none
  uint32_t shift = 0;
  HostWindow* to = nullptr;
  volatile uint8_t* direct = nullptr;
  uint32_t plainLo = 0, plainRead = 0, plainWrite = 0;  // none (every real host)
  PlainRun run;
};

// Exact-width accesses in place, at any address (the processor splits an
// unaligned one as it would for the program's own code).
using Word = uint16_t __attribute__((aligned(1), may_alias));
using Dword = uint32_t __attribute__((aligned(1), may_alias));
template <typename T>
T loadInPlace(volatile uint8_t* p) {
  if constexpr (sizeof(T) == 1) return *p;
  else if constexpr (sizeof(T) == 2) return *reinterpret_cast<volatile Word*>(p);
  else return *reinterpret_cast<volatile Dword*>(p);
}
template <typename T>
void storeInPlace(volatile uint8_t* p, T value) {
  if constexpr (sizeof(T) == 1) *p = value;
  else if constexpr (sizeof(T) == 2) *reinterpret_cast<volatile Word*>(p) = value;
  else *reinterpret_cast<volatile Dword*>(p) = value;
}

constexpr uint32_t kConventionalEnd = 0xA0000, kShadowBase = 0xC0000, kShadowEnd = 0xE0000;
constexpr uint32_t kOneMegabyte = 0x100000;

class Provider final : public ConfigTarget {
 public:
  std::unique_ptr<Host> host;
  WindowTable windows;
  DosMemory dos;
  std::vector<Found> found;
  std::unordered_map<uint32_t, size_t> byAddress;  // bus << 8 | devFn
  std::vector<PciBios::Entry> biosEntries;
  ConfigPorts configPorts;
  std::unique_ptr<bench::Machine> models;  // the timer, port 0x61 and the interrupt controllers
  bench::Pic8259Pair* pic = nullptr;
  bench::Clock* hostClock = nullptr;  // a simulated host's
  // The simulated host's machine and its count of memory map changes, as
  // the plain parts of the fast windows were learnt from them.
  bench::Machine* plainMachine = nullptr;
  const uint64_t* plainMapChanges = nullptr;
  uint64_t startNs = 0;
  std::chrono::steady_clock::time_point wallStart;
  std::unique_ptr<BytesWindow> ram, shadow, firmware;
  HostWindow* pool = nullptr;  // the DMA pool once attached
  std::vector<Route> routes;   // by handle
  std::vector<FastWindow> fast;  // by handle
  // The legacy ranges and I/O BARs whose ports a test may reach, first and
  // last port each, gathered at start (the BARs are the kernel's: the
  // program cannot move them).
  std::vector<std::pair<uint16_t, uint16_t>> portRanges;
  bool interruptsOn = true, inHandler = false;
  std::map<int, IrqHandler> handlers;  // by vector
  int armedIrq = -1;

  bool setUp(std::unique_ptr<Host> h, std::string& error);

  uint32_t configRead(int bus, int device, int function, int reg, int width) override;
  void configWrite(int bus, int device, int function, int reg, int width, uint32_t value) override;

  // Ports.
  // Why an access to a real port cannot be made ("" when it can).
  std::string unreachable(uint16_t port, int width, bool write);
  uint32_t portRead(uint16_t port, int width);
  void portWrite(uint16_t port, int width, uint32_t value);
  // The program's port accesses, of one width each: the modelled ports (a
  // stopwatch polls them) in line, the others through the two above.
  template <typename T>
  T in(uint16_t port) {
    if (!modelledPort(port)) return static_cast<T>(portRead(port, sizeof(T)));
    modelledCycle();
    T v;
    if (models->slowPath() & bench::SlowPath::kTracing) {
      v = static_cast<T>(models->ioRead(port, sizeof(T)));
    } else {  // the models' own port cycle, its cost charged out of line when an event falls due
      if constexpr (sizeof(T) == 1) v = models->io.readByte(port);  // straight to the port's holder
      else v = static_cast<T>(models->io.read(port, sizeof(T)));
      if (!models->clock.advanceWithoutEvents(bench::kIoAccessNs)) modelsThroughEvents();
    }
    deliver();
    return v;
  }
  template <typename T>
  void out(uint16_t port, T value) {
    if (!modelledPort(port)) return portWrite(port, sizeof(T), value);
    modelledCycle();
    if (models->slowPath() & bench::SlowPath::kTracing) {
      models->ioWrite(port, sizeof(T), value);
    } else {
      if constexpr (sizeof(T) == 1) models->io.writeByte(port, value);
      else models->io.write(port, sizeof(T), value);
      if (!models->clock.advanceWithoutEvents(bench::kIoAccessNs)) modelsThroughEvents();
    }
    deliver();
  }
  [[gnu::noinline]] void modelsThroughEvents() { models->clock.advance(bench::kIoAccessNs); }

  // Windows.
  Route& routeFor(Handle h, uint32_t physical, int width, bool write, uint32_t offset);
  // After an access of window `h` through route `r`: the offsets that reach
  // the same route need no look-up from now on.
  void learnFast(Handle h, const Route& r, uint32_t offset);
  // The simulated host's plain memory of fast window `f` from `offset` (in
  // it) on, learnt again once the host's memory map changed.
  void learnPlain(FastWindow& f, uint32_t offset);
  void forgetRoutes() {
    routes.clear();
    fast.clear();
  }

  // Interrupts. Nothing to do while no interrupt of the card's is armed.
  void deliver() {
    if (armedIrq >= 0) deliverArmed();
  }
  void deliverArmed();

  [[noreturn]] void stop(const std::string& line) { refuse("linux", line); }

  const Found* at(int bus, int device, int function, size_t& index) const;
  void syncModels() {
    models->clock.advanceTo(host->monotonicNs() - startNs);
  }
  // A cycle of a modelled port: the models brought to the host's time, the
  // cycle's cost charged (on a simulated host's clock, as the host would).
  // While no event of either clock falls due on the way, both just move.
  void modelledCycle() {
    if (hostClock) {
      bench::Clock& h = *hostClock;
      bench::Clock& m = models->clock;
      const uint64_t at = h.ns() - startNs;
      if (h.ns() + bench::kIoAccessNs < h.nextDue() && at < m.nextDue()) {
        h.advanceWithoutEvents(bench::kIoAccessNs);
        m.advanceTo(at);
        return;
      }
    }
    modelledCycleThroughEvents();
  }
  [[gnu::noinline]] void modelledCycleThroughEvents() {
    uint64_t ns;
    if (hostClock) {
      ns = hostClock->ns();
      hostClock->advance(bench::kIoAccessNs);
    } else {
      ns = host->modelledPortCycle();
    }
    models->clock.advanceTo(ns - startNs);
  }
  bool modelledPort(uint16_t port) const {
    return (port >= 0x40 && port <= 0x43) || port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1 || port == 0x61;
  }
  uint32_t realIn(uint16_t port, int width);
  void realOut(uint16_t port, int width, uint32_t value);
  bool legacyVga(uint16_t port) const { return port >= 0x3B0 && port <= 0x3DF; }
  size_t vgaOwner() const;
  // The route of an address below 1 MB; false for the legacy graphics
  // window of a host that cannot reach it.
  bool lowRoute(Route& r, uint32_t physical, int width);
  void resolve(Route& r, uint32_t physical, int width, bool write, Handle h, uint32_t offset);
  HostWindow* romOf(size_t index, Found& f);
  // The video BIOS shadow, read when first reached: only a program that
  // looks at it has the boot VGA device's ROM enabled.
  HostWindow* shadowWindow();
  // Why the kernel would not want this configuration write ("" when it may
  // be made): BARs are the kernel's to assign.
  std::string ownedByKernel(size_t index, int reg, int width, uint32_t value);
};

Provider g;

std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, v);
  return text;
}

std::string portAccess(uint16_t port, int width, bool write) {
  return std::string(width == 1 ? "byte" : width == 2 ? "word" : "dword") + (write ? " write" : " read") + " of port " +
         hex(port, 4);
}

bool Provider::setUp(std::unique_ptr<Host> h, std::string& error) {
  host = std::move(h);
  hostClock = host->simulatedClock();
  if (std::string why = host->refusal(); !why.empty()) {
    error = why;
    return false;
  }
  windows.reset("linux");
  dos.reset();
  forgetRoutes();
  plainMachine = nullptr;
  plainMapChanges = nullptr;
  pool = nullptr;
  interruptsOn = true;
  inHandler = false;
  handlers.clear();
  armedIrq = -1;
  configPorts = ConfigPorts{};
  // Before anything of a device is read: opening a VFIO device resets it.
  host->claimBound();
  const auto& fns = host->functions();
  found.clear();
  found.resize(fns.size());
  portRanges = {{0x200, 0x207}, {0x3B0, 0x3DF}};  // the game port, the VGA ranges
  byAddress.clear();
  biosEntries.clear();
  for (size_t i = 0; i < fns.size(); ++i) {
    const Function& f = fns[i];
    byAddress[uint32_t{f.bus} << 8 | f.device << 3 | f.function] = i;
    uint32_t id = 0xFFFFFFFF, cls = 0, irq = 0xFF, header = 0xFF;
    host->configRead(i, 0, 4, id);
    host->configRead(i, 8, 4, cls);
    host->configRead(i, 0x0E, 1, header);
    found[i].plainHeader = (header & 0x7F) == 0;
    host->configRead(i, 0x3C, 1, irq);
    found[i].interruptLine = static_cast<uint8_t>(irq);
    for (const Resource& r : f.bars)
      if (r.io && r.size())
        portRanges.emplace_back(static_cast<uint16_t>(r.start), static_cast<uint16_t>(std::min<uint64_t>(r.end, 0xFFFF)));
    biosEntries.push_back({f.bus, static_cast<uint8_t>(f.device << 3 | f.function), static_cast<uint16_t>(id),
                           static_cast<uint16_t>(id >> 16), cls >> 8});
  }
  models = std::make_unique<bench::Machine>();
  auto* pit = models->attach<bench::Pit8254>("interval timer", *models);
  models->attach<bench::SystemControlB>("system control port", *models, *pit);
  pic = models->attach<bench::Pic8259Pair>("interrupt controllers", *models);
  if (!pictureFolderOpen(error)) return false;  // the program's own pictures (DIAG_SNAPSHOTS)
  startNs = host->monotonicNs();
  wallStart = std::chrono::steady_clock::now();
  std::vector<uint8_t> conventional(kConventionalEnd);
  const std::vector<uint8_t> tables = host->lowTables();
  std::copy(tables.begin(), tables.begin() + std::min(tables.size(), conventional.size()), conventional.begin());
  ram = std::make_unique<BytesWindow>(std::move(conventional), true);
  shadow.reset();
  firmware = std::make_unique<BytesWindow>(PciBios::firmwareArea(), false);
  return true;
}

const Found* Provider::at(int bus, int device, int function, size_t& index) const {
  auto it = byAddress.find(uint32_t(bus) << 8 | device << 3 | function);
  if (it == byAddress.end()) return nullptr;
  index = it->second;
  return &found[index];
}

uint32_t Provider::configRead(int bus, int device, int function, int reg, int width) {
  size_t index = 0;
  // A function the host does not have reads as absent, without a system call.
  if (!at(bus, device, function, index)) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  uint32_t value = 0;
  if (int e = host->configRead(index, reg, width, value))
    stop("cannot read configuration offset " + hex(reg, 2) + " of " + host->functions()[index].name() + ": " +
         std::strerror(e));
  return value;
}

std::string Provider::ownedByKernel(size_t index, int reg, int width, uint32_t value) {
  const Function& fn = host->functions()[index];
  if (!found[index].plainHeader) return {};
  const std::string how = "; have the kernel assign the card's resources (echo 1 > /sys/bus/pci/devices/" + fn.name() +
                          "/remove; echo 1 > /sys/bus/pci/rescan, or boot with pci=realloc)";
  if (reg < 0x28 && reg + width > 0x10) {
    const int bar = (std::max(reg, 0x10) - 0x10) / 4;
    return "the program asked to write " + hex(value, width * 2) + " at offset " + hex(reg, 2) + " (BAR " +
           std::to_string(bar) + ") of " + fn.name() + ": the kernel owns BAR assignment" + how;
  }
  if (reg <= 4 && reg + width > 4) {
    // Decoding turned on where the kernel assigned nothing of that kind.
    const uint32_t decode = (value >> (8 * (4 - reg))) & 0x3;
    bool hasIo = false, hasMemory = false;
    for (const Resource& r : fn.bars)
      if (r.size()) (r.io ? hasIo : hasMemory) = true;
    const uint32_t unassigned = (hasIo ? 0u : 0x1u) | (hasMemory ? 0u : 0x2u);
    uint32_t was = 0;
    if ((decode & unassigned) && host->configRead(index, 4, 1, was) == 0 && (decode & ~was & unassigned))
      return "the program asked to turn on " + std::string((decode & ~was & unassigned & 0x2) ? "memory" : "I/O") +
             " decoding of " + fn.name() + " (command " + hex(value, width * 2) +
             "), whose BARs the kernel left unassigned" + how;
  }
  return {};
}

void Provider::configWrite(int bus, int device, int function, int reg, int width, uint32_t value) {
  size_t index = 0;
  if (!at(bus, device, function, index)) return;
  if (std::string why = ownedByKernel(index, reg, width, value); !why.empty()) stop(why);
  // A refused write would leave the board other than the program believes.
  found[index].touched = true;
  if (int e = host->configWrite(index, reg, width, value))
    stop("configuration write " + hex(value, width * 2) + " at offset " + hex(reg, 2) + " of " +
         host->functions()[index].name() + " refused: " + std::strerror(e) + " (errno " + std::to_string(e) + ")");
  if (reg >= 0x30 && reg < 0x34) {  // the expansion ROM base: where the ROM now answers
    Found& f = found[index];
    const int shift = 8 * (reg - 0x30);
    const uint32_t mask = (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
    f.romBar = (f.romBar & ~mask) | ((value << shift) & mask);
    forgetRoutes();
  }
}

size_t Provider::vgaOwner() const {
  const auto& fns = host->functions();
  for (size_t i = 0; i < fns.size(); ++i)
    if (fns[i].bootVga) return i;
  for (size_t i = 0; i < biosEntries.size(); ++i)
    if ((biosEntries[i].classCode >> 16) == 3) return i;
  return fns.size();
}

// The ports a test needs of real hardware: the game port, the VGA ranges
// and the I/O BARs of the functions found; nothing else leaves the provider.
std::string Provider::unreachable(uint16_t port, int width, bool write) {
  const uint32_t last = uint32_t{port} + width - 1;
  bool known = false;
  for (const auto& [first, end] : portRanges)
    if (port >= first && last <= end) known = true;
  if (known && host->canReach(port, width)) return {};
  const std::string access = portAccess(port, width, write);
  if (!known) return access + ": no device found there answers it";
  return access + " cannot be made: ports " + host->portSummary();
}

uint32_t Provider::realIn(uint16_t port, int width) {
  const bool vga = legacyVga(port);
  std::string why;
  if (vga && !host->vgaLock(vgaOwner(), why)) stop(portAccess(port, width, false) + " not made: " + why);
  const uint32_t v = host->portIn(port, width);
  if (vga) host->vgaUnlock(vgaOwner());
  return v;
}

void Provider::realOut(uint16_t port, int width, uint32_t value) {
  const bool vga = legacyVga(port);
  std::string why;
  if (vga && !host->vgaLock(vgaOwner(), why)) stop(portAccess(port, width, true) + " not made: " + why);
  host->portOut(port, width, value);
  if (vga) host->vgaUnlock(vgaOwner());
}

// The modelled ports first: a stopwatch polls them.
uint32_t Provider::portRead(uint16_t port, int width) {
  uint32_t v;
  if (modelledPort(port)) {
    modelledCycle();
    v = models->ioRead(port, width);
  } else if (ConfigPorts::claims(port)) {
    v = configPorts.read(port, width, *this);
    host->ownAccess(Host::Own::kPortCycle);
  } else {
    if (std::string why = unreachable(port, width, false); !why.empty()) stop(why);
    v = realIn(port, width);
  }
  deliver();
  return v;
}

void Provider::portWrite(uint16_t port, int width, uint32_t value) {
  if (modelledPort(port)) {
    modelledCycle();
    models->ioWrite(port, width, value);
  } else if (ConfigPorts::claims(port)) {
    configPorts.write(port, width, value, *this);
    host->ownAccess(Host::Own::kPortCycle);
  } else {
    if (std::string why = unreachable(port, width, true); !why.empty()) stop(why);
    realOut(port, width, value);
  }
  deliver();
}

HostWindow* Provider::romOf(size_t index, Found& f) {
  if (!f.rom) {
    std::vector<uint8_t> image;
    std::string error;
    if (!host->readRom(index, image, error))
      stop("cannot read the expansion ROM of " + host->functions()[index].name() + ": " + error);
    f.rom = std::make_unique<BytesWindow>(std::move(image), false);
  }
  return f.rom.get();
}

HostWindow* Provider::shadowWindow() {
  if (!shadow) shadow = std::make_unique<BytesWindow>(host->shadowRom(), false);
  return shadow.get();
}

// Finds what answers `physical`: below 1 MB the provider's own memory, the
// DMA pool, the host's legacy memory, the shadow and the firmware area;
// above it an enabled expansion ROM, then the BARs of the functions found,
// each mapped the first time it is reached.
bool Provider::lowRoute(Route& r, uint32_t physical, int width) {
  const uint64_t end = uint64_t{physical} + width;
  if (pool && physical >= kDosPoolFirst && end <= kDosPoolEnd) r = {kDosPoolFirst, kDosPoolEnd, pool, kDosPoolFirst};
  else if (physical >= kShadowEnd) r = {kShadowEnd, kOneMegabyte, firmware.get(), PciBios::kAreaBase, true};
  else if (physical >= kShadowBase) r = {kShadowBase, kShadowEnd, shadowWindow(), kShadowBase, true};
  else if (HostWindow* low = host->lowMemory()) r = {0, kShadowBase, low, 0};
  else if (end <= kConventionalEnd) r = {0, kConventionalEnd, ram.get(), 0, true};
  else return false;
  return true;
}

void Provider::resolve(Route& r, uint32_t physical, int width, bool write, Handle h, uint32_t offset) {
  const uint64_t end = uint64_t{physical} + width;
  if (physical < kOneMegabyte) {
    if (!lowRoute(r, physical, width))
      windows.fault(h, offset, width, write, "in the legacy graphics window, which this host cannot reach");
    if (end <= r.hi) return;
  }
  const auto& fns = host->functions();
  for (size_t i = 0; i < fns.size(); ++i) {
    Found& f = found[i];
    const uint64_t romSize = fns[i].rom.size();
    const uint32_t romBase = f.romBar & ~0x7FFu;
    if ((f.romBar & 1) && romSize && physical >= romBase && end <= romBase + romSize) {
      r = {romBase, romBase + romSize, romOf(i, f), romBase, true};
      return;
    }
  }
  for (size_t i = 0; i < fns.size(); ++i)
    for (int b = 0; b < 6; ++b) {
      const Resource& res = fns[i].bars[b];
      if (res.io || !res.size() || physical < res.start || end > res.end + 1) continue;
      Found& f = found[i];
      f.touched = true;
      if (!f.bars[b]) {
        std::string error;
        f.bars[b] = host->mapBar(i, b, error);
        if (!f.bars[b]) stop("cannot map BAR " + std::to_string(b) + " of " + fns[i].name() + ": " + error);
      }
      r = {res.start, res.end + 1, f.bars[b].get(), static_cast<uint32_t>(res.start)};
      return;
    }
  windows.fault(h, offset, width, write, "outside every BAR of the devices found");
}

Route& Provider::routeFor(Handle h, uint32_t physical, int width, bool write, uint32_t offset) {
  if (h >= routes.size()) routes.resize(windows.limit());
  Route& r = routes[h];
  if (physical < r.lo || uint64_t{physical} + width > r.hi) resolve(r, physical, width, write, h, offset);
  return r;
}

void Provider::learnFast(Handle h, const Route& r, uint32_t offset) {
  const Window* w = windows.allocated(h);
  if (!w || r.own) return;  // the provider's own bytes take the host's cost of each access
  const uint64_t first = std::max<uint64_t>(w->physical, r.lo);
  const uint64_t end = std::min<uint64_t>(uint64_t{w->physical} + w->size, r.hi);
  if (first >= end) return;
  if (h >= fast.size()) fast.resize(windows.limit());
  FastWindow& f = fast[h];
  f.lo = static_cast<uint32_t>(first - w->physical);
  f.hi = static_cast<uint32_t>(end - w->physical);
  f.shift = w->physical - r.base;  // modulo 2^32: offset + shift >= 0 from lo on
  f.to = r.to;
  f.direct = r.to->inPlace();
  f.plainRead = f.plainWrite = 0;
  f.run = PlainRun{};
  if (!f.direct) learnPlain(f, offset);
}

void Provider::learnPlain(FastWindow& f, uint32_t offset) {
  f.plainRead = f.plainWrite = 0;
  if (offset < f.lo || offset >= f.hi || !f.to->plainRun(offset + f.shift, f.run)) return;
  const uint32_t room = f.hi - offset;  // the fast window's bounds hold the plain part too
  plainMachine = f.run.machine;  // one for all windows of the host
  plainMapChanges = f.run.mapChanges;
  f.plainLo = offset;
  f.plainRead = std::min(f.run.readBytes, room);
  f.plainWrite = std::min(f.run.writeBytes, room);
}

// Mirrors the card's interrupt into the interrupt controller model and, as
// the CPU would between two instructions, runs the installed handler.
void Provider::deliverArmed() {
  syncModels();
  pic->setLine(armedIrq, host->interruptAsserted());
  if (!models->interruptRequested() || !interruptsOn || inHandler) return;
  const int irq = models->acknowledgeInterrupt();
  if (irq < 0) return;
  auto it = handlers.find(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
  if (it != handlers.end() && it->second) {
    inHandler = true;
    it->second();
    inHandler = false;
  }
  host->interruptServed();
}

// The Ops entries.

bool lStart(const char*, std::string& error) {
  const char* which = std::getenv("DIAG_LINUX_HOST");
  std::unique_ptr<Host> host;
  if (which && std::strcmp(which, "bench") == 0) {
    host = makeBenchHost(error);
    if (!host) return false;
  } else if (!which || !*which || std::strcmp(which, "sysfs") == 0) {
    const char* root = std::getenv("DIAG_LINUX_ROOT");
    host = std::make_unique<SysfsHost>(root && *root ? root : "/");
  } else {
    error = "unknown DIAG_LINUX_HOST '" + printable(which) + "' (use 'sysfs' or 'bench')";
    return false;
  }
  if (!g.setUp(std::move(host), error)) return false;
  std::fprintf(stderr, "%s\n", capabilityLine().c_str());
  for (const std::string& note : g.host->startNotes()) std::fprintf(stderr, "linux: %s\n", note.c_str());
  return true;
}

void lFinish() {
  if (!g.host) return;
  std::fflush(stdout);
  if (std::string last = g.host->closing(); !last.empty()) std::fprintf(stderr, "%s\n", last.c_str());
}

template <typename T>
T lIn(uint16_t port) {
  return g.in<T>(port);
}
template <typename T>
void lOut(uint16_t port, T value) {
  g.out<T>(port, value);
}

// A change of the windows: the fast windows hold their bounds, so every one
// is checked again (the routes stay: they follow physical addresses).
template <typename R>
R windowsChanged(R result) {
  g.fast.clear();
  return result;
}

Handle lAllocHandle() { return windowsChanged(g.windows.alloc()); }
int lMapPhysical(Handle h, uint32_t physical, uint32_t size) {
  if (h < g.routes.size()) g.routes[h] = Route{};
  return windowsChanged(g.windows.map(h, physical, size));
}
uint32_t lPhysicalBase(Handle h) { return g.windows.base(h); }
int lFreeHandle(Handle h) {
  if (h < g.routes.size()) g.routes[h] = Route{};
  return windowsChanged(g.windows.release(h));
}

// Window accesses: checked against the window and routed the first time,
// then, as long as the windows and the routes stay, straight to where the
// route leads (in place on a mapped BAR or the DMA pool).
template <typename T>
[[gnu::noinline]] T lPeekRouted(Handle h, uint32_t offset) {
  const uint32_t physical = g.windows.address(h, offset, sizeof(T), false);
  Route& r = g.routeFor(h, physical, sizeof(T), false, offset);
  const T v = static_cast<T>(r.to->read(physical - r.base, sizeof(T)));
  if (r.own) g.host->ownAccess(Host::Own::kMemoryRead, physical);
  g.learnFast(h, r, offset);
  g.deliver();
  return v;
}
template <typename T>
[[gnu::noinline]] void lPokeRouted(Handle h, uint32_t offset, T value) {
  const uint32_t physical = g.windows.address(h, offset, sizeof(T), true);
  Route& r = g.routeFor(h, physical, sizeof(T), true, offset);
  r.to->write(physical - r.base, sizeof(T), value);
  if (r.own) g.host->ownAccess(Host::Own::kMemoryWrite, physical);
  g.learnFast(h, r, offset);
  g.deliver();
}

// The fast window of `h` when it holds `bytes` bytes at `offset`, or none.
inline FastWindow* fastWindow(Handle h, uint32_t offset, uint32_t bytes) {
  if (h >= g.fast.size()) return nullptr;
  FastWindow& f = g.fast[h];
  return offset >= f.lo && uint64_t{offset} + bytes <= f.hi ? &f : nullptr;
}

// Whether `bytes` bytes at `offset` lie in the first `length` bytes of the
// plain part of `f` (none: nothing of the host's machine is looked at), and
// the part still holds: the machine needs no slow path, its map is as it was.
inline bool plainHolds(const FastWindow& f, uint32_t offset, uint32_t bytes, uint32_t length) {
  return uint64_t{offset - f.plainLo} + bytes <= length && !g.plainMachine->slowPath() &&
         *g.plainMapChanges == f.run.at;
}
// The cost of an access to a simulated host's plain memory, as the
// machine's own access in place charges it.
[[gnu::noinline]] void chargeThroughEvents(bench::Clock& clock, uint64_t ns) { clock.advance(ns); }
inline void chargePlain(uint64_t ns) {
  bench::Clock& clock = g.plainMachine->clock;
  if (!clock.advanceWithoutEvents(ns)) chargeThroughEvents(clock, ns);
}

// An access of a fast window through its host window; the plain part is
// learnt again after the host's memory map changed.
template <typename T>
[[gnu::noinline]] T lPeekHost(FastWindow& f, uint32_t offset) {
  const T v = static_cast<T>(f.to->read(offset + f.shift, sizeof(T)));
  if (f.run.mapChanges && *f.run.mapChanges != f.run.at) g.learnPlain(f, offset);
  return v;
}
template <typename T>
[[gnu::noinline]] void lPokeHost(FastWindow& f, uint32_t offset, T value) {
  f.to->write(offset + f.shift, sizeof(T), value);
  if (f.run.mapChanges && *f.run.mapChanges != f.run.at) g.learnPlain(f, offset);
}

template <typename T>
T lPeek(Handle h, uint32_t offset) {
  if (h < g.fast.size()) {
    const FastWindow& f = g.fast[h];
    if (plainHolds(f, offset, sizeof(T), f.plainRead)) {
      T v;
      std::memcpy(&v, f.run.read + (offset - f.plainLo), sizeof v);
      chargePlain(f.run.readNs);
      g.deliver();
      return v;
    }
  }
  FastWindow* f = fastWindow(h, offset, sizeof(T));
  if (!f) return lPeekRouted<T>(h, offset);
  const uint32_t at = offset + f->shift;  // modulo 2^32, as the shift is
  const T v = f->direct ? loadInPlace<T>(f->direct + at) : lPeekHost<T>(*f, offset);
  g.deliver();
  return v;
}
template <typename T>
void lPoke(Handle h, uint32_t offset, T value) {
  if (h < g.fast.size()) {
    const FastWindow& f = g.fast[h];
    if (plainHolds(f, offset, sizeof(T), f.plainWrite)) {
      std::memcpy(f.run.write + (offset - f.plainLo), &value, sizeof value);
      bench::WriteLog& log = *f.run.writes;
      log = {log.count + 1, g.plainMachine->clock.ns()};
      chargePlain(f.run.writeNs);
      g.deliver();
      return;
    }
  }
  FastWindow* f = fastWindow(h, offset, sizeof(T));
  if (!f) return lPokeRouted<T>(h, offset, value);
  const uint32_t at = offset + f->shift;
  if (f->direct) storeInPlace<T>(f->direct + at, value);
  else lPokeHost<T>(*f, offset, value);
  g.deliver();
}

// The functions of the program's that may write to memory on their own:
// bus mastering on.
std::vector<size_t> busMasters() {
  std::vector<size_t> masters;
  for (size_t i = 0; i < g.found.size(); ++i) {
    if (!g.found[i].touched) continue;
    uint32_t command = 0;
    if (g.host->configRead(i, 4, 2, command) == 0 && (command & 0x4)) masters.push_back(i);
  }
  return masters;
}

int lAllocDosBuffer(uint32_t bytes, uint16_t* segment, Handle* selector, uint32_t* largest) {
  // The first request once the program works with a bus master puts the pool
  // where that card can reach it: its IOMMU domain at the same bus addresses,
  // so that the segments the program hands the card are real.
  if (!g.pool)
    for (size_t i : busMasters()) {
      std::string error;
      HostWindow* pool = g.host->attachDma(i, error);
      if (!pool) g.stop(error);
      g.pool = pool;
      g.forgetRoutes();
    }
  return windowsChanged(g.dos.alloc(g.windows, bytes, segment, selector, largest));
}
int lFreeDosBuffer(Handle selector) { return windowsChanged(g.dos.free(g.windows, selector)); }
int lResizeDosBuffer(Handle selector, uint32_t bytes, uint32_t* largest) {
  return windowsChanged(g.dos.resize(g.windows, selector, bytes, largest));
}
int lSegmentBase(Handle selector, uint32_t* base) { return DosMemory::segmentBase(g.windows, selector, base); }

// What the board's video BIOS reaches when it runs in the emulator: the
// provider's ports and its view of the first megabyte. Ports and memory the
// provider would refuse the program are not touched for the ROM either: they
// read as all ones, writes are dropped, and the first is said once after
// the call.
class ProviderBus final : public BiosBus {
 public:
  uint32_t in(uint16_t port, int width) override {
    if (ConfigPorts::claims(port) || g.modelledPort(port)) return g.portRead(port, width);
    if (refused(g.unreachable(port, width, false))) return allOnes(width);
    return g.realIn(port, width);
  }
  void out(uint16_t port, int width, uint32_t value) override {
    if (ConfigPorts::claims(port) || g.modelledPort(port)) return g.portWrite(port, width, value);
    if (!refused(g.unreachable(port, width, true))) g.realOut(port, width, value);
  }
  uint32_t read(uint32_t physical, int width) override {
    Route r;
    if (!g.lowRoute(r, physical, width) || physical + width > r.hi) return refusedMemory(physical, allOnes(width));
    return r.to->read(physical - r.base, width);
  }
  void write(uint32_t physical, int width, uint32_t value) override {
    Route r;
    if (!g.lowRoute(r, physical, width) || physical + width > r.hi) return (void)refusedMemory(physical, 0);
    r.to->write(physical - r.base, width, value);
  }
  std::string firstRefusal;

 private:
  static uint32_t allOnes(int width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
  bool refused(const std::string& why) {
    if (!why.empty() && firstRefusal.empty()) firstRefusal = why;
    return !why.empty();
  }
  uint32_t refusedMemory(uint32_t physical, uint32_t value) {
    refused("memory at " + hex(physical, 5) + " is not reachable on this host");
    return value;
  }
};

uint16_t lCallBiosInterrupt(uint8_t interrupt, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  g.host->ownAccess(Host::Own::kFirmwareCall);
  ProviderBus bus;
  BiosRegs regs{.ax = ax, .bx = bx, .cx = cx, .dx = dx};
  std::string error;
  const bool ran = runBiosInterrupt(bus, interrupt, regs, error);
  std::fflush(stdout);
  if (!ran) std::fprintf(stderr, "linux: %s; AX left at %04x\n", error.c_str(), ax);
  else if (!bus.firstRefusal.empty())
    std::fprintf(stderr, "linux: int %02xh AX=%04x: the video BIOS was kept from a %s\n", interrupt, ax,
                 bus.firstRefusal.c_str());
  g.deliver();
  return ran ? regs.ax : ax;
}

void lFarCall32(uint32_t entry, Regs32& regs) {
  g.host->ownAccess(Host::Own::kFirmwareCall);
  PciBios::call(entry, regs, g.biosEntries, g);
  g.deliver();
}

void lDisableInterrupts() { g.interruptsOn = false; }
void lEnableInterrupts() {
  g.interruptsOn = true;
  g.deliver();
}

// The masks live in the interrupt controller model; unmasking the line of a
// function the program works with arms that function's interrupt on the
// host first.
int lSetIrqEnabled(int irq, int mode) {
  if (mode == 1 && g.armedIrq != irq)
    for (size_t i = 0; i < g.found.size(); ++i) {
      if (!g.found[i].touched || g.found[i].interruptLine != irq) continue;
      std::string error;
      if (!g.host->armInterrupt(i, error)) g.stop(error);
      g.armedIrq = irq;
      break;
    }
  const uint16_t port = irq < 8 ? 0x21 : 0xA1;
  const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
  uint8_t mask = lIn<uint8_t>(port);
  if (mode == 1 || mode == 0) {
    mask = mode == 1 ? static_cast<uint8_t>(mask & ~bit) : static_cast<uint8_t>(mask | bit);
    lOut<uint8_t>(port, mask);
    if (mode == 1 && irq >= 8) {  // the cascade line must be open too
      const uint8_t master = lIn<uint8_t>(0x21);
      if (master & 0x04) lOut<uint8_t>(0x21, static_cast<uint8_t>(master & ~0x04));
    }
    mask = lIn<uint8_t>(port);
  }
  return (mask & bit) ? 0 : 1;
}

IrqHandler lInstallIrqHandler(IrqHandler handler, int vector) {
  IrqHandler previous = g.handlers[vector];
  g.handlers[vector] = handler;
  return previous;
}

int lReadKeyEcho() {
  const int key = g.host->readKey();
  if (key >= 0) std::putchar(key);
  return key;
}

DateTime lNow() { return g.host->now(); }
uint64_t lMicroseconds() { return (g.host->monotonicNs() - g.startNs) / 1000; }

// At least the time asked; an interrupt that arrives on the way is served.
void lDelayMicroseconds(uint64_t us) {
  const uint64_t end = g.host->monotonicNs() + us * 1000;
  g.deliver();
  while (g.host->monotonicNs() < end) {
    g.host->waitUntil(end);
    g.deliver();
  }
}

// The board's own time is the host's monotonic clock since start; on a real
// PC it runs with the wall clock, through a bench host it is virtual.
void lDescribeRun(RunInfo& info) {
  if (!g.host) return;
  info.boardSeconds = static_cast<double>(g.host->monotonicNs() - g.startNs) / 1e9;
  info.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g.wallStart).count();
  pictureFolderDescribe(info);
}

}  // namespace

bool linuxInstall(std::unique_ptr<Host> host, std::string& error) {
  if (!g.setUp(std::move(host), error)) return false;
  useOps(&linuxOps);
  return true;
}

std::string capabilityLine() {
  return "linux: " + std::to_string(g.host->functions().size()) + " PCI functions; ports: " + g.host->portSummary() +
         "; DMA: " + g.host->dmaSummary();
}

}  // namespace plat::linuxhw

namespace plat {

const Ops linuxOps = {
    .name = "linux",
    .start = linuxhw::lStart,
    .finish = linuxhw::lFinish,
    .inByte = linuxhw::lIn<uint8_t>,
    .inWord = linuxhw::lIn<uint16_t>,
    .inDword = linuxhw::lIn<uint32_t>,
    .outByte = linuxhw::lOut<uint8_t>,
    .outWord = linuxhw::lOut<uint16_t>,
    .outDword = linuxhw::lOut<uint32_t>,
    .allocHandle = linuxhw::lAllocHandle,
    .mapPhysical = linuxhw::lMapPhysical,
    .physicalBase = linuxhw::lPhysicalBase,
    .freeHandle = linuxhw::lFreeHandle,
    .peekByte = linuxhw::lPeek<uint8_t>,
    .peekWord = linuxhw::lPeek<uint16_t>,
    .peekDword = linuxhw::lPeek<uint32_t>,
    .pokeByte = linuxhw::lPoke<uint8_t>,
    .pokeWord = linuxhw::lPoke<uint16_t>,
    .pokeDword = linuxhw::lPoke<uint32_t>,
    .allocDosBuffer = linuxhw::lAllocDosBuffer,
    .freeDosBuffer = linuxhw::lFreeDosBuffer,
    .resizeDosBuffer = linuxhw::lResizeDosBuffer,
    .segmentBase = linuxhw::lSegmentBase,
    .callBiosInterrupt = linuxhw::lCallBiosInterrupt,
    .farCall32 = linuxhw::lFarCall32,
    .disableInterrupts = linuxhw::lDisableInterrupts,
    .enableInterrupts = linuxhw::lEnableInterrupts,
    .setIrqEnabled = linuxhw::lSetIrqEnabled,
    .installIrqHandler = linuxhw::lInstallIrqHandler,
    .wantsSnapshots = pictureFolderWanted,
    .saveSnapshot = pictureFolderSave,
    .readKeyEcho = linuxhw::lReadKeyEcho,
    .now = linuxhw::lNow,
    .microseconds = linuxhw::lMicroseconds,
    .delayMicroseconds = linuxhw::lDelayMicroseconds,
    .describeRun = linuxhw::lDescribeRun,
};

}  // namespace plat
