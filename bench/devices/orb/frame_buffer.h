// The frame-buffer memory of an ORB board: `memory_mb` installed inside the
// chip's aperture, optionally decoded so that it repeats every `alias_mb`,
// with stuck bits as a fault. Unpopulated addresses read all ones.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/config/bench_config.h"

namespace bench {

class FrameBuffer {
 public:
  FrameBuffer(uint32_t installedBytes, uint32_t aliasBytes, std::vector<StuckBits> stuck);
  uint32_t read(uint32_t offset, int width) const;
  void write(uint32_t offset, int width, uint32_t value);
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // Counts the writes, so that the display knows when its picture changed.
  uint64_t version() const { return version_; }
  // Direct view for the display model (memory cell offset, no faults).
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  // The memory cell an aperture offset reaches, or -1 when none.
  int64_t cell(uint32_t offset) const;
  // The `bytes` cells from `offset` on as one run of memory, or null when
  // they are not one run (unpopulated, wrapping at the alias) or a stuck bit
  // lies among them. Writers through a span call touch() once afterwards.
  uint8_t* span(uint32_t offset, uint32_t bytes);
  const uint8_t* span(uint32_t offset, uint32_t bytes) const;
  // Marks the memory changed (after writes through a span).
  void touch() { ++version_; }

 private:
  uint32_t readDword(uint32_t cellOffset) const;
  std::vector<uint8_t> bytes_;
  uint32_t alias_;
  std::vector<StuckBits> stuck_;
  uint64_t version_ = 0;
};

}  // namespace bench
