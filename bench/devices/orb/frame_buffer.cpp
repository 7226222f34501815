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
  uint32_t v = readDword(base) >> (8 * (c & 3));
  // An access that crosses into the next dword takes its bytes from there
  // (the bus splits it in two).
  const int inFirst = 4 - static_cast<int>(c & 3);
  if (width > inFirst) v |= read(offset + static_cast<uint32_t>(inFirst), width - inFirst) << (8 * inFirst);
  return v;
}

const uint8_t* FrameBuffer::span(uint32_t offset, uint32_t bytes) const {
  if (!stuck_.empty()) return nullptr;
  const int64_t c = cell(offset);
  if (c < 0) return nullptr;
  const uint64_t end = alias_ && alias_ < bytes_.size() ? alias_ : bytes_.size();
  if (static_cast<uint64_t>(c) + bytes > end) return nullptr;
  return bytes_.data() + c;
}

uint8_t* FrameBuffer::span(uint32_t offset, uint32_t bytes) {
  return const_cast<uint8_t*>(static_cast<const FrameBuffer*>(this)->span(offset, bytes));
}

void FrameBuffer::write(uint32_t offset, int width, uint32_t value) {
  int64_t c = cell(offset);
  if (c < 0) return;
  ++version_;
  for (int i = 0; i < width && c + i < static_cast<int64_t>(bytes_.size()); ++i)
    bytes_[c + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace bench
