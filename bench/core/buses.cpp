#include "bench/core/buses.h"

#include <algorithm>

namespace bench {

void IoBus::claim(uint16_t first, uint16_t last, IoTarget* target) {
  for (uint32_t p = first; p <= last; ++p) ports_[p] = target;
}

uint32_t IoBus::read(uint16_t port, int width) {
  IoTarget* t = ports_[port];
  return t ? t->ioRead(port, width) & allOnes(width) : allOnes(width);
}

void IoBus::write(uint16_t port, int width, uint32_t value) {
  if (IoTarget* t = ports_[port]) t->ioWrite(port, width, value & allOnes(width));
}

void MemBus::add(MemRegion* region) {
  regions_.push_back(region);
  std::stable_sort(regions_.begin(), regions_.end(),
                   [](const MemRegion* a, const MemRegion* b) { return a->priority > b->priority; });
}

MemRegion* MemBus::find(uint32_t address) const {
  for (MemRegion* r : regions_)
    if (r->contains(address)) return r;
  return nullptr;
}

bool PciBus::attach(int bus, int device, int function, PciFunction* fn) {
  return functions_.emplace(key(bus, device, function), fn).second;
}

PciFunction* PciBus::find(int bus, int device, int function) const {
  auto it = functions_.find(key(bus, device, function));
  return it == functions_.end() ? nullptr : it->second;
}

uint32_t ConfigSpace::cfgRead(uint8_t reg) { return dword(reg & 0xFC); }

void ConfigSpace::cfgWrite(uint8_t reg, uint32_t value, uint8_t byteMask) {
  reg &= 0xFC;
  uint32_t old = dword(reg);
  for (int i = 0; i < 4; ++i) {
    if (!(byteMask & (1 << i))) continue;
    uint8_t w = writable_[reg + i];
    uint8_t v = static_cast<uint8_t>(value >> (8 * i));
    bytes_[reg + i] = static_cast<uint8_t>((bytes_[reg + i] & ~w) | (v & w));
  }
  configWritten(reg, old);
}

uint32_t ConfigSpace::dword(uint8_t reg) const {
  return bytes_[reg] | bytes_[reg + 1] << 8 | bytes_[reg + 2] << 16 | static_cast<uint32_t>(bytes_[reg + 3]) << 24;
}

void ConfigSpace::setDword(uint8_t reg, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

void ConfigSpace::setWritable(uint8_t reg, uint32_t mask) {
  for (int i = 0; i < 4; ++i) writable_[reg + i] = static_cast<uint8_t>(mask >> (8 * i));
}

}  // namespace bench
