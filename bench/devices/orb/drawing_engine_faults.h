// Faults of an ORB board's drawing engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/core/fault_keys.h"

namespace bench {

// A fault of one unit of the drawing engine, from board time afterMs on.
// unit: "lines", "autolines", "trapezoids", "raster", "blits", "image-load",
// "image-dump"; kind: "stuck-bit" (bit `bit` of every pixel, or dump word,
// the unit writes reads `value`), "end-point-dropped" (closed lines lose
// their end point, spans their last pixel), "end-point-drawn" (open lines
// draw their end point, spans their right edge).
struct EngineFault {
  std::string unit, kind;
  int bit = 0, value = 0;
  uint64_t afterMs = 0;
};

struct DrawingEngineFaults {
  bool engineDropsLastPixel = false;
  std::vector<EngineFault> engineFaults;
  static std::span<const FaultKey<DrawingEngineFaults>> faultKeys();
};

}  // namespace bench
