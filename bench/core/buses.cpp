/*
 * Routes the simulated machine's accesses to the devices that claimed them, by I/O port, memory
 * address or PCI function. Ports are looked up in per-port tables; memory regions sit in a list
 * sorted by falling priority, so the first region containing an address answers it. MemBus::run
 * goes further and describes a whole stretch at once, either as direct RAM pointers or as a series
 * of device parts. ConfigSpace keeps a function's registers as bytes and filters bus writes
 * through a mask of writable bits.
 */
#include "bench/core/buses.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace bench {

// The whole range is tested before anything is stored, so a refused claim changes nothing.
bool IoBus::claim(uint16_t first, uint16_t last, IoTarget* target, const std::string& owner, int widest) {
  // The counter is wider than a port: with `last` at 0xFFFF a 16-bit one would wrap to 0 and never
  // end the loop.
  for (uint32_t p = first; p <= last; ++p)
    if (ports_[p]) return false;
  // Owner names are stored once and ports refer to them by index, so repeated claims by one owner
  // share an entry.
  auto name = std::find(names_.begin(), names_.end(), owner);
  if (name == names_.end()) name = names_.insert(names_.end(), owner);
  const auto index = static_cast<uint16_t>(name - names_.begin());
  for (uint32_t p = first; p <= last; ++p) {
    ports_[p] = target;
    bytes_[p] = {targetRead, targetWrite, target};
    owners_[p] = index;
    // Records a width limit below four bytes; 0 stands for no such limit.
    narrow_[p] = static_cast<uint8_t>(widest < 4 ? widest : 0);
  }
  return true;
}

// Ports in the range held by another target are left as they are.
void IoBus::release(uint16_t first, uint16_t last, const IoTarget* target) {
  for (uint32_t p = first; p <= last; ++p)
    if (ports_[p] == target) {
      ports_[p] = nullptr;
      bytes_[p] = {};
      owners_[p] = 0;
      narrow_[p] = 0;
    }
}

// Swaps the byte handlers of one port. It has to follow claim(), which installs the default
// handlers and makes `target` the holder tested here.
bool IoBus::answerBytes(uint16_t port, const IoTarget* target, BytePort bytes) {
  if (!target || ports_[port] != target) return false;
  bytes_[port] = bytes;
  return true;
}

std::string MemRegion::describe() const {
  char range[40];
  // A region that is part of a larger one is shown as the whole: base 0xa0008000, partOffset
  // 0x8000 and wholeSize 0x10000 print as 0xa0000000..0xa000ffff.
  const uint32_t first = base - partOffset, bytes = wholeSize ? wholeSize : size;
  std::snprintf(range, sizeof range, "0x%08x..0x%08x", first, first + (bytes - 1));
  std::string s = owner;
  if (*label) {
    if (!s.empty()) s += ' ';
    s += label;
  }
  s += ' ';
  s += range;
  return s;
}

// Only regions of equal priority conflict; one of higher priority may lie over another as an
// overlay.
const MemRegion* MemBus::overlapping(const MemRegion& region) const {
  for (const MemRegion* r : regions_)
    if (r != &region && r->priority == region.priority && r->overlaps(region)) return r;
  return nullptr;
}

bool MemBus::add(MemRegion* region, const std::string& owner) {
  if (overlapping(*region)) return false;
  region->owner = owner;
  regions_.push_back(region);
  // search() and beforeOverlays() both stop early on the strength of this order.
  std::stable_sort(regions_.begin(), regions_.end(),
                   [](const MemRegion* a, const MemRegion* b) { return a->priority > b->priority; });
  changed();
  return true;
}

MemRegion* MemBus::search(uint32_t address) {
  MemRegion* found = nullptr;
  for (MemRegion* r : regions_)
    if (r->contains(address)) {
      found = r;
      break;
    }
  // Remembered only when no overlay could answer inside it.
  last_ = found;
  for (const MemRegion* r : regions_) {
    // Regions from here on have no higher priority than the one found, so they cannot take an
    // address from it.
    if (!found || r->priority <= found->priority) break;
    if (r->overlaps(*found)) last_ = nullptr;
  }
  return found;
}

uint32_t MemBus::beforeOverlays(const MemRegion& r, uint32_t address, uint32_t bytes) const {
  // Overlays that contain `address` would have answered it; one that
  // starts further on takes over from its base.
  for (const MemRegion* o : regions_) {
    if (o->priority <= r.priority) break;
    // For address 0x1000 and 0x1000 bytes, an overlay based at 0x1800 cuts the run to 0x800.
    if (o->enabled && o->size && o->base > address && o->base - address < bytes) bytes = o->base - address;
  }
  return bytes;
}

MemRun MemBus::run(uint32_t address, uint32_t maxBytes) {
  MemRun run;
  MemRegion* r = find(address);
  if (!r) return run;
  assert(r->contains(address));
  const uint32_t offset = address - r->base;
  // RAM fills the first ramBytes of a region and registers the rest, so the offset decides which
  // kind of run results.
  const uint32_t plain = std::min(r->ramBytes, r->size);
  if (offset >= plain) {
    // Devices' registers: the regions that follow one another, while they
    // are devices' too.
    run.deviceAddress = address;
    for (int k = 0; k < MemRun::kDeviceParts && r && run.deviceBytes < maxBytes; ++k) {
      const uint32_t at = address + run.deviceBytes, into = at - r->base;
      if (into < std::min(r->ramBytes, r->size)) break;
      run.deviceBytes += beforeOverlays(*r, at, std::min(maxBytes - run.deviceBytes, r->size - into));
      // Each part stores the running total, that is, where it ends relative to deviceAddress, not
      // its own length.
      run.parts[k] = {r, run.deviceBytes};
      const uint32_t next = address + run.deviceBytes;
      // At the top of the 32-bit space `next` wraps to 0, and the comparison ends the run there.
      r = next > address ? find(next) : nullptr;
    }
    return run;
  }
  const uint32_t bytes = beforeOverlays(*r, address, std::min(maxBytes, plain - offset));
  assert(bytes <= r->size - offset && bytes <= r->ramBytes - offset);
  // Each direction stands alone: a region without writeRam still yields a direct read pointer.
  if (r->readRam) run.read = r->readRam + offset, run.readBytes = bytes;
  if (r->writeRam) run.write = r->writeRam + offset, run.writeBytes = bytes;
  run.readNs = r->readNs;
  run.writeNs = r->writeNs;
  run.writes = r->ramWrites ? r->ramWrites : &unlogged_;
  return run;
}

// Returns false and keeps the first function when the address is already occupied.
bool PciBus::attach(int bus, int device, int function, PciFunction* fn, const std::string& owner) {
  return functions_.emplace(key(bus, device, function), std::make_pair(fn, owner)).second;
}

PciFunction* PciBus::find(int bus, int device, int function) const {
  auto it = functions_.find(key(bus, device, function));
  return it == functions_.end() ? nullptr : it->second.first;
}

std::string PciBus::ownerOf(int bus, int device, int function) const {
  auto it = functions_.find(key(bus, device, function));
  return it == functions_.end() ? "" : it->second.second;
}

uint32_t ConfigSpace::cfgRead(uint8_t reg) { return dword(reg & 0xFC); }

void ConfigSpace::cfgWrite(uint8_t reg, uint32_t value, uint8_t byteMask) {
  reg &= 0xFC;
  uint32_t old = dword(reg);
  for (int i = 0; i < 4; ++i) {
    if (!(byteMask & (1 << i))) continue;
    uint8_t w = writable_[reg + i];
    uint8_t v = static_cast<uint8_t>(value >> (8 * i));
    // Bits outside the mask keep their value: 0xF0 with writable 0x0F, written with 0x35, becomes
    // 0xF5.
    bytes_[reg + i] = static_cast<uint8_t>((bytes_[reg + i] & ~w) | (v & w));
  }
  // Called once the new bytes are in place, with the previous dword for comparison.
  configWritten(reg, old);
}

uint32_t ConfigSpace::dword(uint8_t reg) const {
  // The top byte is made unsigned before the shift, as 0x80 or more shifted by 24 does not fit an
  // int.
  return bytes_[reg] | bytes_[reg + 1] << 8 | bytes_[reg + 2] << 16 | static_cast<uint32_t>(bytes_[reg + 3]) << 24;
}

// Ignores the writable mask and does not call configWritten, unlike cfgWrite.
void ConfigSpace::setDword(uint8_t reg, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

void ConfigSpace::setWritable(uint8_t reg, uint32_t mask) {
  for (int i = 0; i < 4; ++i) writable_[reg + i] = static_cast<uint8_t>(mask >> (8 * i));
}

uint32_t MemBus::loadBytes(MemRegion& r, uint32_t offset, int width) {
  uint32_t v = 0;
  // Reads from the highest byte down, so the device sees descending offsets; bytes 0x34, 0x12 give
  // 0x1234.
  for (int i = width - 1; i >= 0; --i) v = v << 8 | (r.target->memRead(r.tag, offset + i, 1) & 0xFF);
  return v;
}

void MemBus::storeBytes(MemRegion& r, uint32_t offset, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) r.target->memWrite(r.tag, offset + i, 1, value >> (8 * i) & 0xFF);
}

}  // namespace bench
