#include "platform/linux/bench_host.h"

#include <algorithm>
#include <ctime>

#include "bench/core/machine.h"
#include "platform/bench/bench_provider.h"

namespace plat::linuxhw {

namespace {

// Physical memory of the machine from `base`, each access timed and seen by
// the devices as the program's own would be. Plain memory is reached in
// place, as the machine's own access reaches it, while nothing needs the
// machine's slow path: the run of it around the last access, looked up
// again after the memory map changed (`generation`, shared by every window
// of the host, counts the changes).
class MachineMemory : public HostWindow {
 public:
  MachineMemory(bench::Machine& m, uint64_t& generation, uint32_t base, uint32_t size)
      : m_(m), generation_(generation), base_(base), size_(size) {}
  uint32_t read(uint32_t offset, int width) override {
    if (!reachableInPlace(offset, width, false)) return machineRead(offset, width);
    const uint8_t* p = run_.read + (offset - runOffset_);
    uint32_t v = *p;
    if (width == 2) v = bench::loadLe(p, 2);
    else if (width == 4) v = bench::loadLe(p, 4);
    charge(run_.readNs);
    return v;
  }
  void write(uint32_t offset, int width, uint32_t value) override {
    if (!reachableInPlace(offset, width, true)) return machineWrite(offset, width, value);
    uint8_t* p = run_.write + (offset - runOffset_);
    if (width == 1) *p = static_cast<uint8_t>(value);
    else if (width == 2) bench::storeLe(p, 2, value);
    else bench::storeLe(p, 4, value);
    *run_.writes = {run_.writes->count + 1, m_.clock.ns()};
    charge(run_.writeNs);
  }
  // The plain memory from `offset` on, for the provider to reach itself
  // while the machine needs no slow path and the map stays as it is now.
  bool plainRun(uint32_t offset, PlainRun& out) override {
    const bench::MemRun r = offset < size_ ? m_.mem.run(base_ + offset, size_ - offset) : bench::MemRun{};
    out = {&m_, &generation_, generation_, offset, r.readBytes, r.writeBytes, r.read, r.write, r.readNs, r.writeNs,
           r.writes};
    return true;
  }

 private:
  // Whether `width` bytes at `offset` can be reached in place now.
  bool reachableInPlace(uint32_t offset, int width, bool write) {
    if (const uint8_t why = m_.slowPath()) {
      if (why != bench::SlowPath::kRemapped) return false;
      m_.takeRemapped();
      ++generation_;
    }
    if (resolvedAt_ != generation_ || offset - runOffset_ >= span_) resolve(offset);
    return uint64_t{offset - runOffset_} + width <= (write ? run_.writeBytes : run_.readBytes);
  }
  // The cost of an access in place, as the machine's own access charges it.
  void charge(uint64_t ns) {
    if (!m_.clock.advanceWithoutEvents(ns)) chargeThroughEvents(ns);
  }
  [[gnu::noinline]] void chargeThroughEvents(uint64_t ns) { m_.clock.advance(ns); }
  [[gnu::noinline]] uint32_t machineRead(uint32_t offset, int width) { return m_.memRead(base_ + offset, width); }
  [[gnu::noinline]] void machineWrite(uint32_t offset, int width, uint32_t value) {
    m_.memWrite(base_ + offset, width, value);
  }
  // The run from `offset` on: plain memory, or a device's registers (none
  // in place), up to its end.
  [[gnu::noinline]] void resolve(uint32_t offset) {
    run_ = offset < size_ ? m_.mem.run(base_ + offset, size_ - offset) : bench::MemRun{};
    runOffset_ = offset;
    resolvedAt_ = generation_;
    span_ = std::max({1u, run_.readBytes, run_.writeBytes, run_.deviceBytes});
  }
  bench::Machine& m_;
  uint64_t& generation_;
  uint32_t base_, size_;
  bench::MemRun run_;
  uint32_t runOffset_ = 0, span_ = 0;  // where the run starts in the window, how far it goes
  uint64_t resolvedAt_ = ~0ull;
};

class BenchHost final : public Host {
 public:
  explicit BenchHost(std::unique_ptr<bench::Machine> machine)
      : m_(std::move(machine)),
        low_(*m_, mapChanges_, 0, 0x100000),
        pool_(*m_, mapChanges_, 0x20000, 0x80000),
        dateStart_(std::time(nullptr)) {
    for (int b = 0; b < 256; ++b)
      for (int d = 0; d < 32; ++d)
        for (int f = 0; f < 8; ++f)
          if (bench::PciFunction* fn = m_->pci.find(b, d, f)) add(b, d, f, *fn);
  }

  std::string refusal() override { return {}; }
  const std::vector<Function>& functions() override { return functions_; }
  int configRead(size_t index, uint32_t offset, int width, uint32_t& value) override {
    const Function& f = functions_[index];
    value = m_->configRead(f.bus, f.device, f.function, static_cast<int>(offset), width);
    return 0;
  }
  int configWrite(size_t index, uint32_t offset, int width, uint32_t value) override {
    const Function& f = functions_[index];
    m_->configWrite(f.bus, f.device, f.function, static_cast<int>(offset), width, value);
    return 0;
  }
  std::unique_ptr<HostWindow> mapBar(size_t index, int bar, std::string&) override {
    const Resource& r = functions_[index].bars[bar];
    return std::make_unique<MachineMemory>(*m_, mapChanges_, static_cast<uint32_t>(r.start),
                                           static_cast<uint32_t>(std::min<uint64_t>(r.size(), 0xFFFFFFFFu)));
  }
  // What the board decodes at its ROM base now, read without bus time: the
  // kernel's copy is made before the program runs.
  bool readRom(size_t index, std::vector<uint8_t>& image, std::string& error) override {
    const Resource& rom = functions_[index].rom;
    const uint32_t base = configDword(index, 0x30) & ~0x7FFu;
    if (!rom.size()) {
      error = "no expansion ROM";
      return false;
    }
    image = untimed(base, static_cast<uint32_t>(rom.size()));
    return true;
  }
  std::vector<uint8_t> shadowRom() override { return untimed(0xC0000, 0x20000); }
  std::vector<uint8_t> lowTables() override { return untimed(0, 0x500); }
  HostWindow* lowMemory() override { return &low_; }

  bool canReach(uint16_t, int) override { return true; }
  std::string portSummary() override { return "the bench's"; }
  uint32_t portIn(uint16_t port, int width) override { return m_->ioRead(port, width); }
  void portOut(uint16_t port, int width, uint32_t value) override { m_->ioWrite(port, width, value); }

  uint64_t monotonicNs() override { return m_->clock.ns(); }
  // Time runs from event to event, so that an interrupt a device raises on
  // the way is seen at its own time.
  void waitUntil(uint64_t ns) override {
    bench::Clock& c = m_->clock;
    c.advanceTo(std::max(c.ns(), std::min(ns, c.nextDue())));
  }
  bench::Clock* simulatedClock() override { return &m_->clock; }
  void ownAccess(Own kind, uint32_t physical) override {
    if (kind == Own::kPortCycle) return m_->clock.advance(bench::kIoAccessNs);
    if (kind == Own::kFirmwareCall) return m_->clock.advance(bench::kFirmwareCallNs);
    const bench::MemRegion* r = m_->mem.find(physical);
    m_->clock.advance(!r ? (kind == Own::kMemoryRead ? bench::kDeviceReadNs : bench::kDeviceWriteNs)
                         : kind == Own::kMemoryRead ? r->readNs : r->writeNs);
  }

  // Opening a VFIO device makes the kernel clear the card's bus mastering
  // (and reset it): what the program set before is lost.
  void claimBound() override {
    opened_.clear();
    for (size_t i = 0; i < functions_.size(); ++i) {
      if (functions_[i].driver != "vfio-pci") continue;
      const Function& f = functions_[i];
      bench::PciFunction* fn = m_->pci.find(f.bus, f.device, f.function);
      fn->cfgWrite(0x04, fn->cfgRead(0x04) & ~0x4u, 0x1);
      opened_ += (opened_.empty() ? "" : ", ") + f.name();
    }
  }
  std::string dmaSummary() override {
    return "the bench's memory (opened at start: " + (opened_.empty() ? std::string("none") : opened_) + ")";
  }
  HostWindow* attachDma(size_t, std::string&) override { return &pool_; }
  bool armInterrupt(size_t index, std::string&) override {
    input_ = wiredInput_[index];
    return true;
  }
  bool interruptAsserted() override { return input_ >= 0 && m_->interruptLevel(input_); }

  int readKey() override { return m_->nextConsoleKey(); }
  DateTime now() override {
    // The date follows simulated time: the date at construction plus whole seconds, so 2.9 s adds
    // 2.
    std::time_t t = dateStart_ + static_cast<std::time_t>(m_->clock.ns() / 1000000000ull);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }

 private:
  uint32_t configDword(size_t index, int reg) {
    const Function& f = functions_[index];
    return m_->pci.find(f.bus, f.device, f.function)->cfgRead(static_cast<uint8_t>(reg));
  }
  std::vector<uint8_t> untimed(uint32_t base, uint32_t size) {
    std::vector<uint8_t> bytes(size, 0xFF);
    for (uint32_t i = 0; i < size; ++i)
      if (bench::MemRegion* r = m_->mem.find(base + i))
        bytes[i] = static_cast<uint8_t>(r->readRam && base + i - r->base < r->ramBytes
                                            ? r->readRam[base + i - r->base]
                                            : r->target->memRead(r->tag, base + i - r->base, 1));
    return bytes;
  }
  // The size a base register decodes, found as firmware finds it (all ones
  // written, the value read back, the register restored) before the program runs.
  uint32_t decoded(bench::PciFunction& fn, uint8_t reg, uint32_t probe) {
    const uint32_t was = fn.cfgRead(reg);
    fn.cfgWrite(reg, probe, 0xF);
    const uint32_t back = fn.cfgRead(reg);
    fn.cfgWrite(reg, was, 0xF);
    return back;
  }
  void add(int b, int d, int f, bench::PciFunction& fn) {
    Function out;
    out.bus = static_cast<uint8_t>(b);
    out.device = static_cast<uint8_t>(d);
    out.function = static_cast<uint8_t>(f);
    const uint32_t header = (fn.cfgRead(0x0C) >> 16) & 0x7F;
    for (int i = 0; i < (header == 0 ? 6 : 0); ++i) {
      const uint8_t reg = static_cast<uint8_t>(0x10 + 4 * i);
      const uint32_t value = fn.cfgRead(reg);
      const bool io = value & 1;
      const uint32_t mask = decoded(fn, reg, 0xFFFFFFFF) & (io ? ~3u : ~0xFu);
      const uint32_t start = value & (io ? ~3u : ~0xFu);
      if (!mask || !start) continue;  // not implemented, or left unassigned
      out.bars[i] = {start, start + uint64_t{~mask & (io ? 0xFFFFu : 0xFFFFFFFFu)}, io};
    }
    if (header == 0) {
      const uint32_t mask = decoded(fn, 0x30, 0xFFFFF800) & ~0x7FFu;
      const uint32_t start = fn.cfgRead(0x30) & mask;
      if (mask) out.rom = {start, start + uint64_t{~mask}, false};
    }
    out.bootVga = ((fn.cfgRead(8) >> 8) == 0x030000) && (fn.cfgRead(4) & 1);
    // A multimedia card stands for one the technician bound to vfio-pci, as
    // the programs' DMA and interrupts need.
    if ((fn.cfgRead(8) >> 24) == 0x04) out.driver = "vfio-pci";
    wiredInput_.push_back(static_cast<int>(fn.cfgRead(0x3C) & 0xFF));
    functions_.push_back(out);
  }

  std::unique_ptr<bench::Machine> m_;
  uint64_t mapChanges_ = 0;  // memory map changes seen by the windows
  MachineMemory low_, pool_;
  std::vector<Function> functions_;
  std::vector<int> wiredInput_;  // interrupt controller input of each function, as the firmware routed it
  int input_ = -1;
  std::string opened_;  // the functions opened through VFIO at start
  std::time_t dateStart_;
};

}  // namespace

std::unique_ptr<Host> makeBenchHost(std::unique_ptr<bench::Machine> machine) {
  return std::make_unique<BenchHost>(std::move(machine));
}

std::unique_ptr<Host> makeBenchHost(std::string& error) {
  std::string name;
  std::unique_ptr<bench::Machine> machine = loadBench(error, name);
  if (!machine) return nullptr;
  return makeBenchHost(std::move(machine));
}

}  // namespace plat::linuxhw
