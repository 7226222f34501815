// Pictures for a person to look at: what a board displays, as PNG files in
// the DIAG_SNAPSHOTS folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/core/internal.h"

namespace bench {

// Writes a width x height picture whose pixel (x, y) is 0xRRGGBB to `file`,
// opened for writing, and closes it; false with the reason when the file did
// not take it all (a full disk).
bool writePng(std::FILE* file, uint32_t width, uint32_t height,
              const std::function<uint32_t(uint32_t x, uint32_t y)>& pixel, std::string& reason);

}  // namespace bench
