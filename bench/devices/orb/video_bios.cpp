#include "bench/devices/orb/video_bios.h"

namespace bench {

namespace {
constexpr uint32_t kImageBytes = 0x8000;  // the code image: 32 KB, length byte 0x40
constexpr uint32_t kPinsPointer = 0x7FFC;
constexpr uint32_t kChecksumByte = 0x7FFB;

void fixChecksum(std::vector<uint8_t>& rom) {
  uint8_t sum = 0;
  rom[kChecksumByte] = 0;
  for (uint32_t i = 0; i < kImageBytes; ++i) sum = static_cast<uint8_t>(sum + rom[i]);
  rom[kChecksumByte] = static_cast<uint8_t>(-sum);
}
}  // namespace

std::vector<uint8_t> buildVideoBios(const OrbChip&, const OrbLayout& layout, const BoardConfig&) {
  std::vector<uint8_t> rom(layout.romSize, 0xFF);
  std::fill(rom.begin(), rom.begin() + kImageBytes, 0);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[2] = kImageBytes / 512;
  rom[3] = 0xEB;  // the entry point: a short jump over the header
  rom[4] = 0x4B;
  rom[kPinsPointer] = 0;
  rom[kPinsPointer + 1] = 0;
  fixChecksum(rom);
  return rom;
}

uint32_t declaredLength(const std::vector<uint8_t>& rom) {
  if (rom.size() < 3 || rom[0] != 0x55 || rom[1] != 0xAA) return 0;
  return rom[2] * 512u;
}

}  // namespace bench
