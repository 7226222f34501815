#include "bench/devices/orb/frame_buffer.h"

#include <cstring>

namespace bench {

FrameBuffer::FrameBuffer(uint32_t installedBytes, uint32_t aliasBytes, std::vector<StuckBits> stuck)
    : bytes_(installedBytes, 0), alias_(aliasBytes), stuck_(std::move(stuck)) {}

int64_t FrameBuffer::cell(uint32_t offset) const {
  if (alias_) offset %= alias_;
  return offset < bytes_.size() ? static_cast<int64_t>(offset) : -1;
}

uint32_t FrameBuffer::readDword(uint32_t c) const {
  uint32_t v;
  std::memcpy(&v, &bytes_[c], 4);
  for (const StuckBits& s : stuck_)
    if (s.offset == c) v = (v & ~s.mask) | (s.value & s.mask);
  return v;
}

uint32_t FrameBuffer::read(uint32_t offset, int width) const {
  int64_t c = cell(offset);
  if (c < 0) return 0xFFFFFFFFu;
  uint32_t base = static_cast<uint32_t>(c) & ~3u;
  if (base + 4 > bytes_.size()) return 0xFFFFFFFFu;
  (void)width;
  return readDword(base) >> (8 * (c & 3));
}

void FrameBuffer::write(uint32_t offset, int width, uint32_t value) {
  int64_t c = cell(offset);
  if (c < 0) return;
  ++version_;
  for (int i = 0; i < width && c + i < static_cast<int64_t>(bytes_.size()); ++i)
    bytes_[c + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace bench
