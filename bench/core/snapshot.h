// Pictures for a person to look at: what a board displays, as PNG files in
// the DIAG_SNAPSHOTS folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bench/core/internal.h"

namespace bench {

// Writes a width x height picture whose pixel (x, y) is 0xRRGGBB; false when
// the file cannot be written.
bool writePng(const std::string& path, uint32_t width, uint32_t height,
              const std::function<uint32_t(uint32_t x, uint32_t y)>& pixel);

}  // namespace bench
