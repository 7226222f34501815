// The video BIOS of an ORB board: a 32 KB code image (signature 0xAA55,
// length byte, entry jump, the pointer to its PCI data structure, the code,
// a banner) whose bytes sum to 0, with the board's PINS block near its end
// and the pointer to it at 0x7FFC. The rest of the ROM reads as erased.
#include "bench/devices/orb/video_bios.h"

#include <cstring>

namespace bench {

namespace {

constexpr uint32_t kImageBytes = 0x8000;  // length byte 0x40
constexpr uint32_t kPinsPointer = 0x7FFC;
constexpr uint32_t kChecksumByte = 0x7FFB;
constexpr uint32_t kPinsOffset = 0x7E00;
constexpr uint32_t kPciDataPointer = 0x18, kPciData = 0x20;
constexpr uint32_t kWrongPointer = 0x0400;  // lands in the banner text, zeros after it

using Block = std::vector<uint8_t>;

void putDword(Block& b, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putWord(Block& b, uint32_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Header of versions 2 to 5: signature, length, revision, version.
Block header(uint8_t length, uint8_t revision, uint8_t version) {
  Block b(length, 0);
  b[0] = 0x2E;
  b[1] = 0x41;
  b[2] = length;
  b[4] = revision;
  b[5] = version;
  return b;
}

// Memory-size code of a board (versions 4 and 5 number sizes differently).
uint8_t sizeCode(int mb, const int* sizes, int count) {
  for (int i = 0; i < count; ++i)
    if (mb <= sizes[i]) return static_cast<uint8_t>(i);
  return static_cast<uint8_t>(count - 1);
}

// Basalt: only the length word and the version word mean anything.
Block pinsV1() {
  Block b(64, 0);
  putWord(b, 0x00, 64);
  b[0x38] = 3;
  b[0x39] = 1;
  return b;
}

// Cobalt, Garnet and Flint: GCLK per memory size in MHz, MCTLWTST bits.
Block pinsV2() {
  Block b = header(64, 1, 2);
  b[0x2B] = 45;    // 0 and 2 MB
  b[0x2C] = 75;    // fallback base (two thirds: 50 MHz)
  b[0x2D] = 50;    // 4 and 6 MB
  b[0x2E] = 55;    // 8 and 10 MB
  b[0x33] = 0x0D;  // CAS latency 3, RASMIN code 3
  b[0x35] = 0xFF;  // 12 and 14 MB: not fitted
  b[0x36] = 0xFF;  // 16 MB: not fitted
  return b;
}

// Jasper and Marble (`marble`: the bytes of a Marble board).
Block pinsV3(bool marble, int memoryMb) {
  Block b = header(64, 5, 3);
  b[0x25] = 130, b[0x26] = 120, b[0x27] = 100, b[0x28] = 80;  // 230, 220, 200, 180 MHz pixel limits
  b[0x2B] = 50;                                               // VGA GCLK
  b[0x2C] = marble ? 80 : 63;                                 // 2D GCLK
  putDword(b, 0x30, marble ? 0x24A4D522 : 0x03250A21);        // MCTLWTST
  // GCLK and MCLK dividers, oscillator bit clear (27000 kHz); Jasper: SGRAM.
  b[0x34] = marble ? 0x03 : 0x12;
  // Marble: memory configuration code 3 (2 MB chips); Jasper: type 1,
  // 2 MB chips, read delay 5.
  b[0x36] = marble ? 0x03 : 0x55;
  const uint8_t baseBoard = memoryMb >= 8 ? 2 : memoryMb >= 4 ? 1 : 0;
  b[0x37] = static_cast<uint8_t>(3 << 3 | baseBoard << 6);  // high-priority level 3
  if (marble) {
    b[0x38] = 0x58;  // MEMRDBK bits 0-3 and 5-8
    b[0x39] = 0x12;  // MEMRDBK bits 22-23 and 25-28
    b[0x3A] = 0x01;  // memory type 1, all clocks divided
    b[0x3C] = 90;    // 3D GCLK
    b[0x3D] = 0xC0;  // 3D: GCLK and MCLK dividers set
  }
  return b;
}

// OPTION3 images: GCLK, MCLK and WCLK on the system PLL; GCLK divider code
// 3 (VGA, 1/2) or 4 (1/1.5), MCLK 3 (1/2), WCLK 4 (1/1.5).
constexpr uint32_t option3Image(uint32_t gclkCode) {
  return 1u | gclkCode << 3 | 1u << 10 | 3u << 13 | 1u << 20 | 4u << 23;
}

// Quartz below revision 0x80.
Block pinsV4(int memoryMb) {
  Block b = header(128, 2, 4);
  b[0x26] = 77;  // system VCO maximum 308 MHz
  b[0x27] = 77;  // pixel VCO maximum 308 MHz
  const uint8_t limits[] = {60, 60, 50, 45, 60, 45};
  std::memcpy(&b[0x28], limits, sizeof limits);
  b[0x35] = 2 << 3;  // memory configuration 2
  const struct {
    uint32_t at;
    uint8_t gclk;
    uint32_t option3, mctlwtst;
  } sets[] = {{0x37, 50, option3Image(3), 0x04A450A1},
              {0x41, 90, option3Image(4), 0x04A450A1},
              {0x4B, 100, option3Image(4), 0x04A458A1}};
  for (const auto& s : sets) {
    b[s.at] = s.gclk;
    putDword(b, s.at + 2, s.option3);
    putDword(b, s.at + 6, s.mctlwtst);
  }
  putWord(b, 0x56, 0x2158);  // MEMRDBK image
  static const int sizes[] = {4, 8, 16, 32};
  // Oscillator bit clear (27000 kHz), SGRAM, 16 MB chips.
  b[0x5C] = static_cast<uint8_t>(sizeCode(memoryMb, sizes, 4) << 2 | 1 << 5);
  return b;
}

// Topaz-class. Clock bytes: VCO limits in 8 MHz, clocks in 4 MHz steps.
Block pinsV5(int memoryMb) {
  Block b = header(128, 1, 5);
  b[0x24] = b[0x25] = b[0x26] = 150;          // VCO maxima 1200 MHz
  b[0x27] = b[0x28] = b[0x29] = 75;           // pixel limits 300 MHz
  b[0x2A] = b[0x2B] = b[0x2C] = 60;           // 240 MHz
  putDword(b, 0x30, 0x50044000);              // OPTION for memory initialisation
  putDword(b, 0x34, 0x00008000);              // OPTION2
  const struct {
    uint32_t at;
    uint8_t sysClk, vidClk;
    uint32_t option3;
  } sets[] = {{0x38, 50, 27, option3Image(3)}, {0x4A, 50, 27, option3Image(4)}, {0x5C, 60, 0, option3Image(4)}};
  for (const auto& s : sets) {
    b[s.at] = s.sysClk;
    b[s.at + 1] = s.vidClk;
    putDword(b, s.at + 2, s.option3);
    putDword(b, s.at + 6, 0x0CA450A1);   // MCTLWTST
    putDword(b, s.at + 10, 0x00000030);  // MEMMISC
    putDword(b, s.at + 14, 0x01080D58);  // MEMRDBK
  }
  b[0x6E] = 0;  // oscillator 27000 kHz
  static const int sizes[] = {8, 16, 24, 32};
  // Memory type code 1, double data rate, extended mode register present.
  putWord(b, 0x72, sizeCode(memoryMb, sizes, 4) | 1u << 3 | 1u << 5 | 1u << 7);
  b[0x79] = b[0x7A] = b[0x7B] = 32;  // VCO minima 256 MHz
  return b;
}

Block pinsBlock(const OrbLayout& layout, const BoardConfig& cfg) {
  switch (layout.pinsVersion) {
    case 1: return pinsV1();
    case 2: return pinsV2();
    case 3: return pinsV3(layout.pinsMarbleBytes, cfg.memoryMb);
    case 4: return pinsV4(cfg.memoryMb);
    default: return pinsV5(cfg.memoryMb);
  }
}

// Versions 2 to 5 end with the byte that brings the block's sum to 0.
void sealBlock(Block& b, bool breakIt) {
  uint8_t sum = 0;
  b.back() = 0;
  for (uint8_t v : b) sum = static_cast<uint8_t>(sum + v);
  b.back() = static_cast<uint8_t>(-sum + (breakIt ? 1 : 0));
}

void fixChecksum(std::vector<uint8_t>& rom) {
  uint8_t sum = 0;
  rom[kChecksumByte] = 0;
  for (uint32_t i = 0; i < kImageBytes; ++i) sum = static_cast<uint8_t>(sum + rom[i]);
  rom[kChecksumByte] = static_cast<uint8_t>(-sum);
}

// The PCI data structure: the firmware and the kernel take the image as this
// function's (IDs and class) x86 code, the last image of the ROM.
void writePciData(std::vector<uint8_t>& rom, const BoardConfig& cfg) {
  putWord(rom, kPciDataPointer, kPciData);
  std::memcpy(&rom[kPciData], "PCIR", 4);
  putWord(rom, kPciData + 0x04, kOrbVendorId);
  putWord(rom, kPciData + 0x06, cfg.deviceId);
  putWord(rom, kPciData + 0x0A, 0x18);  // the structure's length
  rom[kPciData + 0x0F] = 0x03;          // display controller: VGA (0x00) or other (0x80)
  rom[kPciData + 0x0E] = cfg.vga ? 0x00 : 0x80;
  putWord(rom, kPciData + 0x10, kImageBytes / 512);
  rom[kPciData + 0x14] = 0x00;  // x86 code
  rom[kPciData + 0x15] = 0x80;  // the last image
}

void writeBody(std::vector<uint8_t>& rom, const BoardConfig& cfg) {
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[2] = kImageBytes / 512;
  rom[3] = 0xEB;  // the entry point: a short jump over the header to the code
  rom[4] = static_cast<uint8_t>(kVideoBiosCodeOffset - 5);
  writePciData(rom, cfg);
  std::memcpy(&rom[kVideoBiosCodeOffset], kVideoBiosCode, kVideoBiosCodeSize);
  static const char banner[] = "ORB VIDEO BIOS (C) ORB GRAPHICS";
  std::memcpy(&rom[kWrongPointer], banner, sizeof banner);
}

}  // namespace

std::vector<uint8_t> buildVideoBios(const OrbLayout& layout, const BoardConfig& cfg) {
  std::vector<uint8_t> rom(layout.romSize, 0xFF);
  std::fill(rom.begin(), rom.begin() + kImageBytes, 0);
  writeBody(rom, cfg);
  uint32_t pointer = 0;
  if (cfg.pins != "none") {
    Block block = pinsBlock(layout, cfg);
    for (const auto& [offset, value] : cfg.pinsBytes)
      if (offset >= 0 && static_cast<size_t>(offset) < block.size()) block[offset] = static_cast<uint8_t>(value);
    if (layout.pinsVersion >= 2) sealBlock(block, cfg.pins == "bad-checksum");
    std::copy(block.begin(), block.end(), rom.begin() + kPinsOffset);
    pointer = cfg.pins == "pointer-wrong" ? kWrongPointer : kPinsOffset;
  }
  rom[kPinsPointer] = static_cast<uint8_t>(pointer);
  rom[kPinsPointer + 1] = static_cast<uint8_t>(pointer >> 8);
  fixChecksum(rom);
  return rom;
}

uint32_t declaredLength(const std::vector<uint8_t>& rom) {
  if (rom.size() < 3 || rom[0] != 0x55 || rom[1] != 0xAA) return 0;
  return rom[2] * 512u;
}

}  // namespace bench
