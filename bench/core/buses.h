// The three address spaces of the bench: I/O ports, physical memory and PCI
// configuration space. Devices register handlers on them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace bench {

inline uint32_t allOnes(int width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// A device that answers I/O port cycles. `width` is 1, 2 or 4 bytes.
class IoTarget {
 public:
  virtual ~IoTarget() = default;
  virtual uint32_t ioRead(uint16_t port, int width) = 0;
  virtual void ioWrite(uint16_t port, int width, uint32_t value) = 0;
};

class IoBus {
 public:
  IoBus() { ports_.fill(nullptr); }
  void claim(uint16_t first, uint16_t last, IoTarget* target);
  IoTarget* at(uint16_t port) const { return ports_[port]; }
  uint32_t read(uint16_t port, int width);
  void write(uint16_t port, int width, uint32_t value);

 private:
  std::array<IoTarget*, 65536> ports_;
};

// A device that answers memory cycles inside one of its regions.
class MemTarget {
 public:
  virtual ~MemTarget() = default;
  virtual uint32_t memRead(int tag, uint32_t offset, int width) = 0;
  virtual void memWrite(int tag, uint32_t offset, int width, uint32_t value) = 0;
};

// A decoded range. The owning device changes base, size and enabled as its
// registers move or switch it; among overlapping enabled regions the one with
// the highest priority answers (an expansion ROM over the frame buffer).
struct MemRegion {
  MemTarget* target = nullptr;
  int tag = 0;
  uint32_t base = 0;
  uint32_t size = 0;
  bool enabled = false;
  int priority = 0;
  uint64_t readNs = 0;
  uint64_t writeNs = 0;
  bool contains(uint32_t address) const { return enabled && address - base < size; }
};

class MemBus {
 public:
  void add(MemRegion* region);
  // The region that answers `address`, or none (master abort: reads all ones).
  MemRegion* find(uint32_t address) const;

 private:
  std::vector<MemRegion*> regions_;  // by falling priority
};

// One function's configuration space. `reg` is dword-aligned; `byteMask` has
// one bit per byte lane written.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  virtual uint32_t cfgRead(uint8_t reg) = 0;
  virtual void cfgWrite(uint8_t reg, uint32_t value, uint8_t byteMask) = 0;
};

class PciBus {
 public:
  static int key(int bus, int device, int function) { return (bus << 8) | (device << 3) | function; }
  // False when the address is taken already.
  bool attach(int bus, int device, int function, PciFunction* fn);
  PciFunction* find(int bus, int device, int function) const;

 private:
  std::map<int, PciFunction*> functions_;
};

// Configuration space kept as 256 bytes with a per-byte write mask, the usual
// shape of a PCI function; devices add side effects in configWritten().
class ConfigSpace : public PciFunction {
 public:
  uint32_t cfgRead(uint8_t reg) override;
  void cfgWrite(uint8_t reg, uint32_t value, uint8_t byteMask) override;

  uint32_t dword(uint8_t reg) const;
  void setDword(uint8_t reg, uint32_t value);
  void setWritable(uint8_t reg, uint32_t mask);

 protected:
  virtual void configWritten(uint8_t /*reg*/, uint32_t /*old*/) {}
  std::array<uint8_t, 256> bytes_{};
  std::array<uint8_t, 256> writable_{};
};

}  // namespace bench
