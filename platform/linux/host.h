// What the Linux provider needs of the machine it runs on. Normally the
// kernel's own files and calls (sysfs_host.h); in the provider's tests a
// bench machine (bench_host.h), so that everything the provider translates
// can be checked against the bench itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace bench {
class Clock;
class Machine;
struct WriteLog;
}  // namespace bench

namespace plat::linuxhw {

// Plain memory of a simulated host (a bench machine) that a window reaches
// from offset `from` on: `readBytes` read at `read`, `writeBytes` written at
// `write`, each access charged on the machine's clock and each write logged
// as the machine's own access in place would be. It holds while the machine
// needs no slow path and the count of its memory map changes is still `at`.
struct PlainRun {
  bench::Machine* machine = nullptr;
  const uint64_t* mapChanges = nullptr;
  uint64_t at = 0;
  uint32_t from = 0, readBytes = 0, writeBytes = 0;
  const uint8_t* read = nullptr;
  uint8_t* write = nullptr;
  uint64_t readNs = 0, writeNs = 0;
  bench::WriteLog* writes = nullptr;
};

// A range of physical memory the provider may reach, with exact-width
// accesses at offsets from its start.
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual uint32_t read(uint32_t offset, int width) = 0;
  virtual void write(uint32_t offset, int width, uint32_t value) = 0;
  // Where the window's bytes may be reached in place, an access of exactly
  // its width at the offset from here (a mapped BAR, the DMA pool's
  // memory); none: every access goes through read() and write().
  virtual volatile uint8_t* inPlace() { return nullptr; }
  // Whether this is a simulated host's window; then `run` is its plain
  // memory from `offset` on (no bytes where a device answers), which the
  // provider may reach itself without a call per access. False on every
  // real host: its memory is reached only as read(), write() and inPlace()
  // say.
  virtual bool plainRun(uint32_t offset, PlainRun& run) {
    (void)offset;
    (void)run;
    return false;
  }
};

// A base address register as the kernel assigned it.
struct Resource {
  uint64_t start = 0, end = 0;  // end inclusive; start = end = 0: none
  bool io = false;              // an I/O BAR rather than memory
  uint64_t size() const { return start || end ? end - start + 1 : 0; }
};

// One PCI function the host knows.
struct Function {
  uint8_t bus = 0, device = 0, function = 0;
  Resource bars[6];
  Resource rom;
  std::string driver;  // the kernel driver bound to it ("" none)
  bool bootVga = false;
  std::string name() const;  // "0000:01:00.0"
};

class Host {
 public:
  virtual ~Host() = default;

  // Start-up: empty when the provider may run, else the one-line reason.
  virtual std::string refusal() = 0;
  // The PCI functions, sorted by bus, device and function.
  virtual const std::vector<Function>& functions() = 0;
  // Configuration space of function `index`: 0 or the errno of the refusal.
  virtual int configRead(size_t index, uint32_t offset, int width, uint32_t& value) = 0;
  virtual int configWrite(size_t index, uint32_t offset, int width, uint32_t value) = 0;
  // A BAR mapped for access (uncached), or none with the reason in `error`.
  virtual std::unique_ptr<HostWindow> mapBar(size_t index, int bar, std::string& error) = 0;
  // The function's expansion ROM, read with the ROM enabled for the read
  // only; false with the reason in `error`.
  virtual bool readRom(size_t index, std::vector<uint8_t>& image, std::string& error) = 0;
  // The video BIOS shadow at 0xC0000 (the boot VGA device's ROM); may be empty.
  virtual std::vector<uint8_t> shadowRom() = 0;
  // The real-mode interrupt table and BIOS data area (0x000..0x4FF) as the
  // firmware left them, where the host can read them; empty otherwise (the
  // video BIOS then cannot be run).
  virtual std::vector<uint8_t> lowTables() = 0;
  // Physical memory below 1 MB outside the provider's own (legacy graphics
  // window), when the host can reach it; none on Linux without /dev/mem.
  virtual HostWindow* lowMemory() { return nullptr; }

  // Ports: whether an access of `width` bytes at `port` can be made, and
  // what can be reached, for the capability line ("none (ioperm ENOSYS)").
  virtual bool canReach(uint16_t port, int width) = 0;
  virtual std::string portSummary() = 0;
  virtual uint32_t portIn(uint16_t port, int width) = 0;
  virtual void portOut(uint16_t port, int width, uint32_t value) = 0;
  // Takes and gives back the legacy VGA resources of function `index`;
  // false with the arbiter's refusal in `error`.
  virtual bool vgaLock(size_t index, std::string& error) {
    (void)index;
    (void)error;
    return true;
  }
  virtual void vgaUnlock(size_t index) { (void)index; }

  // Time: a monotonic clock in nanoseconds, and a wait until a time on it
  // (it may end early when an interrupt arrives).
  virtual uint64_t monotonicNs() = 0;
  virtual void waitUntil(uint64_t ns) = 0;
  // What the provider answers itself (configuration ports, timer, interrupt
  // controllers, its firmware area and PCI BIOS) takes no time of the host's
  // hardware, but on a bench it takes what the bench charges for it. Real
  // hosts: nothing beyond the provider's own work.
  enum class Own { kPortCycle, kFirmwareCall, kMemoryRead, kMemoryWrite };
  virtual void ownAccess(Own kind, uint32_t physical = 0) {
    (void)kind;
    (void)physical;
  }
  // A port cycle the provider answers with its models (the timer, port 0x61,
  // the interrupt controllers), in one call as a stopwatch polls them: the
  // monotonic time as the cycle starts, the cycle's cost charged as
  // ownAccess charges it (nothing of the host's sees the models, so the
  // charge may come before the models answer).
  virtual uint64_t modelledPortCycle() {
    const uint64_t ns = monotonicNs();
    ownAccess(Own::kPortCycle);
    return ns;
  }
  // A simulated host's clock (a bench machine's): the provider then makes
  // modelledPortCycle()'s reading and charge on it itself. None on a real
  // host.
  virtual bench::Clock* simulatedClock() { return nullptr; }

  // Start-up, before the program touches any device: opens what must be
  // opened before the program works with it (a VFIO device is reset when
  // it is opened).
  virtual void claimBound() {}
  // Lines said on standard error at start (boards the program cannot reach).
  virtual std::vector<std::string> startNotes() { return {}; }
  // DMA and interrupts (VFIO), for the capability line ("none (no /dev/vfio)"),
  // with the devices opened at start.
  virtual std::string dmaSummary() = 0;
  // Maps the conventional-memory pool 0x20000..0x9FFFF into the IOMMU domain
  // of function `index` at those bus addresses; the pool's memory as a window
  // from 0x20000, or none with the one-line refusal in `error`.
  virtual HostWindow* attachDma(size_t index, std::string& error) = 0;
  // Arms the function's interrupt; false with the refusal in `error`.
  virtual bool armInterrupt(size_t index, std::string& error) = 0;
  // Whether the armed interrupt is asserted now, and its acknowledgement
  // once the handler ran (the next one may then arrive).
  virtual bool interruptAsserted() = 0;
  virtual void interruptServed() {}

  // Console and date.
  virtual int readKey() = 0;  // -1 at the end of input; echoed by the provider
  virtual DateTime now() = 0;
  // Said at the end of the run on standard error (may be empty).
  virtual std::string closing() { return {}; }
};

}  // namespace plat::linuxhw
