#include "bench/devices/low_memory.h"

#include <algorithm>
#include <cstring>

namespace bench {

namespace {
enum { kRam, kGraphics, kRom };
constexpr uint32_t kSize = 0x100000;
constexpr uint32_t kRomStart = 0xC0000;
}

LowMemory::LowMemory() : memory_(kSize), bytes_(memory_.data()) {
  ram_ = {this, kRam, 0x00000, 0xA0000, true, 0, kRamAccessNs, kRamAccessNs, "conventional memory"};
  graphics_ = {this, kGraphics, 0xA0000, 0x20000, true, 0, kDeviceReadNs, kDeviceWriteNs, "legacy graphics window"};
  rom_ = {this, kRom, 0xC0000, 0x40000, true, 0, kRamAccessNs, kRamAccessNs, "ROM area"};
  // Unused ROM space reads as erased.
  std::memset(bytes_ + 0xC0000, 0xFF, kSize - 0xC0000);
  // All plain memory, reached in place; the ROM area only for reads.
  for (MemRegion* r : {&ram_, &graphics_, &rom_}) {
    r->readRam = bytes_ + r->base;
    r->ramBytes = r->size;
    r->widest = 1;
  }
  ram_.writeRam = bytes_;
  graphics_.writeRam = bytes_ + graphics_.base;
}

void LowMemory::attach(Attachment& to) {
  for (MemRegion* r : {&ram_, &graphics_, &rom_}) to.region(*r);
}

// The bus hands over single bytes (the regions take no wider access): those
// that straddle a region's end reach on into the next part of the megabyte.
uint32_t LowMemory::memRead(int tag, uint32_t offset, int) {
  const uint32_t a = (tag == kRam ? 0 : tag == kGraphics ? 0xA0000 : 0xC0000) + offset;
  return a < kSize ? bytes_[a] : 0xFF;
}

void LowMemory::memWrite(int tag, uint32_t offset, int, uint32_t value) {
  if (tag == kRom) return;  // shadow RAM is write-protected after boot
  const uint32_t a = (tag == kRam ? 0 : 0xA0000) + offset;
  if (a < kSize) bytes_[a] = static_cast<uint8_t>(value);
}

void LowMemory::load(uint32_t physical, const std::vector<uint8_t>& bytes) {
  if (physical >= kSize) return;
  std::memcpy(bytes_ + physical, bytes.data(), std::min<size_t>(bytes.size(), kSize - physical));
  if (physical < kRomStart) writableLoads_.emplace_back(physical, bytes);
}

void LowMemory::powerOn() {
  memory_.zero(0, kRomStart);
  for (const auto& [physical, bytes] : writableLoads_)
    std::memcpy(bytes_ + physical, bytes.data(), std::min<size_t>(bytes.size(), kRomStart - physical));
}

}  // namespace bench
