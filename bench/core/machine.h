// The simulated PC: one virtual clock, the three buses, and the devices.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/buses.h"
#include "bench/core/clock.h"
#include "bench/core/trace.h"

namespace bench {

class Device {
 public:
  virtual ~Device() = default;
};

// Registers of a firmware call (BIOS32 directory, PCI BIOS).
struct FirmwareRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  bool carry = false;
};

class Machine {
 public:
  explicit Machine(BenchConfig config);

  // Program-visible accesses: each charges its bus cost and is traced.
  uint32_t ioRead(uint16_t port, int width);
  void ioWrite(uint16_t port, int width, uint32_t value);
  uint32_t memRead(uint32_t address, int width);
  void memWrite(uint32_t address, int width, uint32_t value);
  uint16_t softwareInterrupt(uint8_t vector, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
  void farCall(uint32_t entry, FirmwareRegs& regs);
  void delay(uint64_t ns) { clock.advance(ns); }

  // Configuration access on behalf of the host bridge or the PCI firmware:
  // `reg` may be unaligned within its dword; traced as a cfg line.
  uint32_t configRead(int bus, int device, int function, int reg, int width);
  void configWrite(int bus, int device, int function, int reg, int width, uint32_t value);

  template <typename T, typename... Args>
  T* add(Args&&... args) {
    auto d = std::make_unique<T>(std::forward<Args>(args)...);
    T* p = d.get();
    devices_.push_back(std::move(d));
    return p;
  }

  const BenchConfig config;
  Clock clock;
  Trace trace{clock};
  IoBus io;
  MemBus mem;
  PciBus pci;
  // Real-mode software interrupt services by vector; they get and return AX.
  std::map<uint8_t, std::function<uint16_t(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)>> interruptServices;
  // Firmware entry points inside 0xE0000..0xFFFFF.
  std::map<uint32_t, std::function<void(FirmwareRegs&)>> firmwareEntries;
  // Run after every program access (devices whose state follows time).
  std::vector<std::function<void()>> afterAccess;
  // Sees every program memory access (tests and reports; unset in runs).
  std::function<void(bool write, uint32_t address, int width, uint32_t value)> memObserver;
  // The interrupt controller: the line to serve now, or -1 (set by the
  // interrupt controller model when the machine has one).
  std::function<int()> acknowledgeInterrupt;
  // Folder for pictures of what the boards display (empty: none), and the
  // number of pictures written so far.
  std::string snapshotFolder;
  int snapshots = 0;
  // Run once when the program ends (a last picture of each screen).
  std::vector<std::function<void()>> atExit;
  // Keys typed at the console, consumed in order.
  std::string consoleKeys;
  // One-line summary for the start-up announcement.
  std::string summary;

 private:
  void settle();
  std::vector<std::unique_ptr<Device>> devices_;
};

// Builds the machine a bench file describes.
std::unique_ptr<Machine> buildMachine(const BenchConfig& config);

}  // namespace bench
