// The video BIOS image in a board's expansion ROM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/devices/orb/orb_chip.h"
#include "bench/devices/orb/orb_config.h"

namespace bench {

// The vendor ID of every ORB board, in its configuration space and in its
// video BIOS's PCI data structure.
constexpr uint16_t kOrbVendorId = 0x1E7A;

// The full ROM contents (layout.romSize bytes).
std::vector<uint8_t> buildVideoBios(const OrbLayout& layout, const BoardConfig& cfg);
// Bytes the image declares (length byte x 512): what the system firmware
// copies to 0xC0000 for the board that drives VGA.
uint32_t declaredLength(const std::vector<uint8_t>& rom);

// The image's x86 code (video_bios.asm, assembled when the bench is built):
// the entry the system firmware calls at boot, and the int 10h handler it
// installs. It starts at offset kVideoBiosCodeOffset of the image.
constexpr uint32_t kVideoBiosCodeOffset = 0x50;
extern const uint8_t kVideoBiosCode[];
extern const size_t kVideoBiosCodeSize;

}  // namespace bench
