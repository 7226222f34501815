// The simulated PC: one virtual clock, the three buses, the interrupt
// request line of the CPU, and the devices attached to them.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/core/buses.h"
#include "bench/core/clock.h"
#include "bench/core/trace.h"

namespace bench {

class Machine;

// Registers of a firmware call (BIOS32 directory, PCI BIOS).
struct FirmwareRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  bool carry = false;
};

using FirmwareEntry = std::function<void(FirmwareRegs&)>;
// A real-mode software interrupt service: gets and returns AX.
using InterruptService = std::function<uint16_t(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)>;

// The interrupt controller as devices and the CPU see it.
class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // The level of input `input` (0..15).
  virtual void setLine(int input, bool level) = 0;
  // The level input `input` was last set to.
  virtual bool level(int input) const = 0;
  // The input to serve now (it moves to in service), or -1.
  virtual int acknowledge() = 0;
};

// A device's interrupt output, wired when the machine is built to an input
// of the interrupt controller, or to nothing (a pin the firmware left
// unrouted).
class InterruptLine {
 public:
  void set(bool level) {
    level_ = level;
    if (controller_) controller_->setLine(input_, level);
  }
  bool level() const { return level_; }

 private:
  friend class Attachment;
  InterruptController* controller_ = nullptr;
  int input_ = -1;
  bool level_ = false;
};

// What a device answers, declared in one place when it is attached. Every
// claim is checked against those made before; the first one refused is
// the machine's build error, naming both claimants.
class Attachment {
 public:
  Attachment(Machine& m, std::string owner) : m_(m), owner_(std::move(owner)) {}
  const std::string& owner() const { return owner_; }
  // `widest`: the widest cycle the target takes there (see IoBus::claim).
  void ports(uint16_t first, uint16_t last, IoTarget* target, int widest = 4);
  // Byte handlers of a port claimed by `target` above (see BytePort).
  void portBytes(uint16_t port, const IoTarget* target, BytePort bytes);
  void region(MemRegion& region);
  void function(int bus, int device, int function, PciFunction* fn);
  void firmwareEntry(uint32_t address, FirmwareEntry entry);
  void softwareInterrupt(uint8_t vector, InterruptService service);
  // The device's interrupt pin reaches controller input `input` (< 0: no input).
  void interruptOutput(InterruptLine& line, int input);
  // The device is the machine's interrupt controller.
  void interruptController(InterruptController& controller);

 private:
  void refuse(const std::string& what);
  Machine& m_;
  std::string owner_;
};

class Device {
 public:
  virtual ~Device() = default;
  // Declares everything the device answers.
  virtual void attach(Attachment& to) = 0;
  // A power-on reset: the device as the machine's build left it, with the
  // clock already back at 0 (events it schedules at boot scheduled again, in
  // the order the build scheduled them).
  virtual void powerOn() = 0;
};

class Machine {
 public:
  Machine() {
    trace.report(&slow_);
    mem.report(&slow_);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Takes the device, named `owner` in messages, and lets it declare what it
  // answers. A refused claim is kept in buildError().
  template <typename T>
  T* attach(std::unique_ptr<T> device, const std::string& owner) {
    T* p = device.get();
    devices_.push_back(std::move(device));
    Attachment to(*this, owner);
    p->attach(to);
    return p;
  }
  template <typename T, typename... Args>
  T* attach(const std::string& owner, Args&&... args) {
    return attach(std::make_unique<T>(std::forward<Args>(args)...), owner);
  }
  // The first claim refused while the machine was built: the owner that
  // was refused and why (both empty when none was).
  struct Refusal {
    std::string owner, reason;
  };
  const Refusal& buildError() const { return buildError_; }

  // A power-on reset of the whole machine: the clock back at 0 with nothing
  // pending, every device as the build left it (base registers where the
  // firmware placed them, the buses' claims as they were), no picture
  // taken and no console key read. What was attached after the build (a
  // trace, observers, the snapshot folder) stays attached.
  void powerOnReset();

  // Program-visible accesses: each charges its bus cost and is traced.
  inline uint32_t ioRead(uint16_t port, int width);
  inline void ioWrite(uint16_t port, int width, uint32_t value);
  inline uint32_t memRead(uint32_t address, int width);
  inline void memWrite(uint32_t address, int width, uint32_t value);
  uint16_t softwareInterrupt(uint8_t vector, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
  void farCall(uint32_t entry, FirmwareRegs& regs);
  void delay(uint64_t ns) { clock.advance(ns); }

  // Configuration access on behalf of the host bridge or the PCI firmware:
  // `reg` may be unaligned within its dword; traced as a cfg line.
  uint32_t configRead(int bus, int device, int function, int reg, int width);
  void configWrite(int bus, int device, int function, int reg, int width, uint32_t value);

  // The CPU's interrupt request input, kept up to date by the interrupt
  // controller whenever its pending state changes.
  bool interruptRequested() const { return interruptRequest_; }
  void setInterruptRequest(bool on) {
    interruptRequest_ = on;
    slow_.set(SlowPath::kInterrupt, on);
  }
  // Non-zero while accesses must take the slow path (SlowPath::Reason bits):
  // the one test a provider's fast path makes before and after an access.
  uint8_t slowPath() const {
    assert(slow_.has(SlowPath::kTracing) == trace.on());
    assert(slow_.has(SlowPath::kObserving) == static_cast<bool>(memObserver_));
    assert(slow_.has(SlowPath::kInterrupt) == interruptRequest_);
    return slow_.reasons;
  }
  // Whether the memory map changed since the last call (runs resolved
  // before are stale).
  bool takeRemapped() {
    const bool remapped = slow_.has(SlowPath::kRemapped);
    slow_.set(SlowPath::kRemapped, false);
    return remapped;
  }
  // The interrupt acknowledge cycle: the line to serve now, or -1.
  int acknowledgeInterrupt() { return controller_ ? controller_->acknowledge() : -1; }
  // What a device drives on controller input `input` (a host watching a
  // device's interrupt pin, as VFIO does).
  bool interruptLevel(int input) const { return controller_ && controller_->level(input); }

  Clock clock;
  Trace trace{clock};
  IoBus io;
  MemBus mem;
  PciBus pci;
  // Sees every program memory access (tests and reports; none in runs).
  using MemObserver = std::function<void(bool write, uint32_t address, int width, uint32_t value)>;
  void observeMemory(MemObserver observer) {
    memObserver_ = std::move(observer);
    slow_.set(SlowPath::kObserving, static_cast<bool>(memObserver_));
  }
  // Folder for pictures of what the boards display (empty: none), the
  // number of pictures named so far, and the file names of those written
  // (a name something else held is numbered but not written).
  std::string snapshotFolder;
  int snapshots = 0;
  std::vector<std::string> pictures;
  // Opens a picture file for writing; nullptr with the reason when it may not
  // be written. The platform sets its own checks (no file of the run
  // overwritten, no pipe waited on); unset, the file is simply created.
  std::function<std::FILE*(const std::string& path, std::string& reason)> openOutput;
  std::FILE* createFile(const std::string& path, std::string& reason);
  // Run once when the program ends (a last picture of each screen).
  std::vector<std::function<void()>> atExit;
  // Keys typed at the console, consumed in order: the next one is at
  // consoleKeyAt (the string is never shifted, so a long input reads in
  // linear time).
  std::string consoleKeys;
  size_t consoleKeyAt = 0;
  // The next key typed at the console, or -1 when none is left.
  int nextConsoleKey() {
    return consoleKeyAt < consoleKeys.size() ? static_cast<unsigned char>(consoleKeys[consoleKeyAt++]) : -1;
  }
  // One-line summary for the start-up announcement.
  std::string summary;

 private:
  friend class Attachment;
  uint32_t memReadSlow(MemRegion* r, uint32_t address, int width);
  void memWriteSlow(MemRegion* r, uint32_t address, int width, uint32_t value);
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<uint8_t, std::pair<InterruptService, std::string>> interruptServices_;
  std::map<uint32_t, std::pair<FirmwareEntry, std::string>> firmwareEntries_;
  InterruptController* controller_ = nullptr;
  std::string controllerOwner_;
  std::vector<std::pair<int, std::string>> interruptInputs_;  // input, owner
  std::vector<InterruptLine*> pendingLines_;                  // wired once the controller is known
  bool interruptRequest_ = false;
  Refusal buildError_;
  SlowPath slow_;
  MemObserver memObserver_;
};

// Port cycles are inline: the provider's port calls reach the device with
// no call in between.
uint32_t Machine::ioRead(uint16_t port, int width) {
  const uint32_t v = io.read(port, width);
  if (slow_.has(SlowPath::kTracing)) trace.io(false, port, width, v);
  clock.advance(kIoAccessNs);
  return v;
}

void Machine::ioWrite(uint16_t port, int width, uint32_t value) {
  value &= allOnes(width);
  if (slow_.has(SlowPath::kTracing)) trace.io(true, port, width, value);
  io.write(port, width, value);
  clock.advance(kIoAccessNs);
}

// The fast path of memory accesses: plain memory behind a region is read
// and written in place; anything else goes to the region's device.
uint32_t Machine::memRead(uint32_t address, int width) {
  MemRegion* r = mem.find(address);
  if (!r || !r->readRam || address - r->base > r->ramBytes - width ||
      (slow_.reasons & (SlowPath::kTracing | SlowPath::kObserving)))
    return memReadSlow(r, address, width);
  assert(r->contains(address));
  const uint32_t v = loadLe(r->readRam + (address - r->base), width);
  clock.advance(r->readNs);
  return v;
}

void Machine::memWrite(uint32_t address, int width, uint32_t value) {
  MemRegion* r = mem.find(address);
  if (!r || !r->writeRam || address - r->base > r->ramBytes - width ||
      (slow_.reasons & (SlowPath::kTracing | SlowPath::kObserving)))
    return memWriteSlow(r, address, width, value);
  assert(r->contains(address));
  storeLe(r->writeRam + (address - r->base), width, value);
  if (r->ramWrites) *r->ramWrites = {r->ramWrites->count + 1, clock.ns()};
  clock.advance(r->writeNs);
}

}  // namespace bench
