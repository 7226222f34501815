// The three address spaces of the bench: I/O ports, physical memory and PCI
// configuration space. Devices claim ranges on them; a claim that overlaps
// an earlier one is refused, never overwrites it.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/core/internal.h"
#include "bench/core/slow_path.h"
#include "bench/core/zeroed_memory.h"

namespace bench {

inline uint32_t allOnes(int width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// Loads and stores of 1, 2 or 4 bytes of plain memory, little-endian.
inline uint32_t loadLe(const uint8_t* p, int width) {
  uint32_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(width));
  return v;
}
inline void storeLe(uint8_t* p, int width, uint32_t v) { std::memcpy(p, &v, static_cast<size_t>(width)); }

// A device that answers I/O port cycles. `width` is 1, 2 or 4 bytes.
class IoTarget {
 public:
  virtual ~IoTarget() = default;
  virtual uint32_t ioRead(uint16_t port, int width) = 0;
  virtual void ioWrite(uint16_t port, int width, uint32_t value) = 0;
};

// How a port answers byte cycles, the programs' polls: a function and the
// object it works on. A device may give its own for its ports, answering
// exactly as its IoTarget does at width 1, without the virtual call and the
// width checks; otherwise the target's own is called.
struct BytePort {
  uint8_t (*read)(void* self, uint16_t port) = nullptr;
  void (*write)(void* self, uint16_t port, uint8_t value) = nullptr;
  void* self = nullptr;
};

class IoBus {
 public:
  IoBus() { names_.push_back(""); }
  // Gives ports first..last to `target`, named `owner` in conflicts; refused
  // (false) when any of them is taken. `widest` is the widest cycle (1, 2
  // or 4 bytes) the target takes there: a wider one reaches it byte by
  // byte at each byte's own port (reads from the highest byte down, writes
  // from the lowest up).
  bool claim(uint16_t first, uint16_t last, IoTarget* target, const std::string& owner = "", int widest = 4);
  // Gives back those of the ports first..last that `target` holds.
  void release(uint16_t first, uint16_t last, const IoTarget* target);
  // The byte handlers of `port`, held by `target` (false: it holds no such
  // port, nothing changed).
  bool answerBytes(uint16_t port, const IoTarget* target, BytePort bytes);
  IoTarget* at(uint16_t port) const { return ports_[port]; }
  const std::string& ownerOf(uint16_t port) const { return names_[owners_[port]]; }
  uint32_t read(uint16_t port, int width) {
    IoTarget* t = ports_[port];
    if (!t) return allOnes(width);
    if (width > widest(port)) {
      uint32_t v = 0;
      for (int i = width - 1; i >= 0; --i) v = v << 8 | (t->ioRead(static_cast<uint16_t>(port + i), 1) & 0xFF);
      return v;
    }
    return t->ioRead(port, width) & allOnes(width);
  }
  void write(uint16_t port, int width, uint32_t value) {
    IoTarget* t = ports_[port];
    if (!t) return;
    if (width > widest(port)) {
      for (int i = 0; i < width; ++i) t->ioWrite(static_cast<uint16_t>(port + i), 1, value >> (8 * i) & 0xFF);
      return;
    }
    t->ioWrite(port, width, value & allOnes(width));
  }
  // read(port, 1) and write(port, 1, value), by the port's byte handlers.
  uint8_t readByte(uint16_t port) const {
    const BytePort& b = bytes_[port];
    return b.read ? b.read(b.self, port) : 0xFF;
  }
  void writeByte(uint16_t port, uint8_t value) const {
    const BytePort& b = bytes_[port];
    if (b.write) b.write(b.self, port, value);
  }

 private:
  int widest(uint16_t port) const { return narrow_[port] ? narrow_[port] : 4; }
  // A target's own answer to a byte cycle.
  static uint8_t targetRead(void* target, uint16_t port) {
    return static_cast<uint8_t>(static_cast<IoTarget*>(target)->ioRead(port, 1));
  }
  static void targetWrite(void* target, uint16_t port, uint8_t value) {
    static_cast<IoTarget*>(target)->ioWrite(port, 1, value);
  }
  // By port, in memory that starts zeroed (no target and no byte handlers:
  // a null pointer is all zero bits here; no owner; no narrower width than
  // 4) and is only touched where ports are claimed.
  static constexpr size_t kPorts = 65536;
  ZeroedMemory table_{kPorts * (sizeof(BytePort) + sizeof(IoTarget*) + sizeof(uint16_t) + sizeof(uint8_t))};
  BytePort* bytes_ = reinterpret_cast<BytePort*>(table_.data());
  IoTarget** ports_ = reinterpret_cast<IoTarget**>(table_.data() + kPorts * sizeof(BytePort));
  uint16_t* owners_ =
      reinterpret_cast<uint16_t*>(table_.data() + kPorts * (sizeof(BytePort) + sizeof(IoTarget*)));  // into names_
  uint8_t* narrow_ = table_.data() + kPorts * (sizeof(BytePort) + sizeof(IoTarget*) + sizeof(uint16_t));  // widest below 4, or 0
  std::vector<std::string> names_;
};

// A device that answers memory cycles inside one of its regions.
class MemTarget {
 public:
  virtual ~MemTarget() = default;
  virtual uint32_t memRead(int tag, uint32_t offset, int width) = 0;
  virtual void memWrite(int tag, uint32_t offset, int width, uint32_t value) = 0;
};

// Writes made to plain memory: how many, and when the last one made in place
// by the bus was (virtual ns).
struct WriteLog {
  uint64_t count = 0;
  uint64_t lastNs = 0;
};

// A decoded range. The owning device changes base, size and enabled as its
// registers move or switch it, and then tells the bus (MemBus::changed).
// Among overlapping enabled regions the one with the highest priority
// answers (an expansion ROM over the frame buffer).
//
// Plain memory behind a region may be handed to the bus: its first
// `ramBytes` are then read from `readRam` and written to `writeRam`
// directly (either may be null: that direction goes to the target), and the
// direct writes are logged in `*ramWrites`.
struct MemRegion {
  MemTarget* target = nullptr;
  int tag = 0;
  uint32_t base = 0;
  uint32_t size = 0;
  bool enabled = false;
  int priority = 0;
  uint64_t readNs = 0;
  uint64_t writeNs = 0;
  const char* label = "";    // what the region is, for messages ("frame buffer")
  const uint8_t* readRam = nullptr;
  uint8_t* writeRam = nullptr;
  uint32_t ramBytes = 0;
  WriteLog* ramWrites = nullptr;
  std::string owner = {};    // set by the bus
  // The widest access the device takes (1, 2 or 4 bytes); the bus hands it
  // a wider one byte by byte, at the byte's own offset in this region.
  int widest = 4;
  // A region that is one part of a device's window names the whole window
  // in messages: it starts `partOffset` bytes into a window of `wholeSize`
  // bytes (0: the region is the whole window).
  uint32_t partOffset = 0, wholeSize = 0;
  bool contains(uint32_t address) const { return enabled && address - base < size; }
  bool overlaps(const MemRegion& o) const {
    return enabled && o.enabled && size && o.size && base <= o.base + (o.size - 1) && o.base <= base + (size - 1);
  }
  // "<owner> <label> 0x<first>..0x<last>"
  std::string describe() const;
};

// Plain memory the bus reaches in place from one address on: `readBytes`
// of it read from `read`, `writeBytes` written to `write` (0: that
// direction goes to the device), with the costs and the write log of the
// region behind it (one nobody reads when the region keeps none).
struct MemRun {
  const uint8_t* read = nullptr;
  uint8_t* write = nullptr;
  uint32_t readBytes = 0, writeBytes = 0;
  uint64_t readNs = 0, writeNs = 0;
  WriteLog* writes = nullptr;
  // Where no plain memory is at that address: the regions whose devices
  // answer there one after another from `deviceAddress` on (a window over
  // a device's registers can span several), part k up to `end` bytes from
  // it, `deviceBytes` in all (none: 0).
  struct DevicePart {
    MemRegion* region = nullptr;
    uint32_t end = 0;
  };
  static constexpr int kDeviceParts = 4;
  DevicePart parts[kDeviceParts];
  uint32_t deviceAddress = 0, deviceBytes = 0;
  // The part that holds `bytes` bytes at `offset` (< deviceBytes) whole, or none.
  const DevicePart* part(uint32_t offset, uint32_t bytes) const {
    assert(offset < deviceBytes);
    const DevicePart* p = parts;
    while (offset >= p->end) ++p;
    return offset + uint64_t{bytes} <= p->end ? p : nullptr;
  }
};

class MemBus {
 public:
  // Adds a region, named `owner` in conflicts. Refused (false) when it
  // overlaps an enabled region of the same priority; a higher priority is
  // an overlay.
  bool add(MemRegion* region, const std::string& owner = "");
  // The enabled region of the same priority that `region` overlaps, or none.
  const MemRegion* overlapping(const MemRegion& region) const;
  // A region moved, grew, shrank, was switched on or off or changed its
  // plain memory.
  void changed() {
    last_ = nullptr;
    ++generation_;
    if (slow_) slow_->set(SlowPath::kRemapped, true);
  }
  // Counts the changes; each also raises `slow`'s remapped reason.
  uint64_t generation() const { return generation_; }
  void report(SlowPath* slow) { slow_ = slow; }
  // The region that answers `address`, or none (master abort: reads all
  // ones). The last region found answers again while nothing covers it.
  MemRegion* find(uint32_t address) {
    if (last_ && last_->contains(address)) return last_;
    return search(address);
  }
  // The plain memory at `address`, at most `maxBytes` of it, that one
  // region answers for (an overlay that starts inside ends the run).
  MemRun run(uint32_t address, uint32_t maxBytes);
  // Of `bytes` from `address` in region `r`, those before an overlay starts.
  uint32_t beforeOverlays(const MemRegion& r, uint32_t address, uint32_t bytes) const;
  // Reads `width` bytes at `address` from region `r`, which answers it:
  // plain memory in place, or its device at the widths it takes (bytes of a
  // wider access from the highest down).
  static uint32_t load(MemRegion& r, uint32_t address, int width) {
    const uint32_t offset = address - r.base;
    if (r.readRam && offset + static_cast<uint64_t>(width) <= r.ramBytes) return loadLe(r.readRam + offset, width);
    if (width <= r.widest) return r.target->memRead(r.tag, offset, width) & allOnes(width);
    return loadBytes(r, offset, width);
  }
  // Stores `value` where region `r` (which answers `address`) keeps it:
  // plain memory in place, logged at `nowNs`, or its device at the widths
  // it takes (bytes of a wider access from the lowest up).
  static void store(MemRegion& r, uint32_t address, int width, uint32_t value, uint64_t nowNs) {
    const uint32_t offset = address - r.base;
    if (r.writeRam && offset + static_cast<uint64_t>(width) <= r.ramBytes) {
      storeLe(r.writeRam + offset, width, value);
      if (r.ramWrites) *r.ramWrites = {r.ramWrites->count + 1, nowNs};
    } else if (width <= r.widest) {
      r.target->memWrite(r.tag, offset, width, value);
    } else {
      storeBytes(r, offset, width, value);
    }
  }
  // A write by a bus master (a device's DMA) at `nowNs`: unlike the CPU's
  // it costs the CPU nothing and is not traced. Lost when no region
  // answers (master abort).
  void masterWrite(uint32_t address, int width, uint32_t value, uint64_t nowNs) {
    if (MemRegion* r = find(address)) store(*r, address, width, value & allOnes(width), nowNs);
  }

 private:
  // A device's access wider than it takes, byte by byte at `offset` into
  // its region; out of line, so that the common access saves no registers
  // for the loop.
  [[gnu::noinline]] static uint32_t loadBytes(MemRegion& r, uint32_t offset, int width);
  [[gnu::noinline]] static void storeBytes(MemRegion& r, uint32_t offset, int width, uint32_t value);
  MemRegion* search(uint32_t address);
  std::vector<MemRegion*> regions_;  // by falling priority
  MemRegion* last_ = nullptr;        // no region of higher priority overlaps it
  uint64_t generation_ = 0;
  SlowPath* slow_ = nullptr;
  WriteLog unlogged_;  // the writes of runs whose region keeps no log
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
  bool attach(int bus, int device, int function, PciFunction* fn, const std::string& owner = "");
  PciFunction* find(int bus, int device, int function) const;
  std::string ownerOf(int bus, int device, int function) const;

 private:
  std::map<int, std::pair<PciFunction*, std::string>> functions_;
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
