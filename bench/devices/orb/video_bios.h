// The video BIOS image in a board's expansion ROM.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/devices/orb/orb_chip.h"

namespace bench {

// The full ROM contents (layout.romSize bytes).
std::vector<uint8_t> buildVideoBios(const OrbLayout& layout, const BoardConfig& cfg);
// Bytes the image declares (length byte x 512): what the system firmware
// copies to 0xC0000 for the board that drives VGA.
uint32_t declaredLength(const std::vector<uint8_t>& rom);

}  // namespace bench
