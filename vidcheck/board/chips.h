// Chip identities of the ORB family (device ID << 16 | vendor ID) and the one
// table of what each generation is. Code that decides by generation asks the
// table for the fact instead of naming chips; the engine capabilities are in
// the features record (features.h).
#pragma once

#include <cstdint>

constexpr uint32_t ORB_VENDOR = 0x1E7A;
constexpr uint32_t chipIdOf(uint32_t device) { return device << 16 | ORB_VENDOR; }

constexpr uint32_t CHIP_BASALT = chipIdOf(0x0C10);
constexpr uint32_t CHIP_COBALT = chipIdOf(0x0C20);
constexpr uint32_t CHIP_GARNET = chipIdOf(0x0C21);
constexpr uint32_t CHIP_FLINT_PCI = chipIdOf(0x0C30);
constexpr uint32_t CHIP_FLINT_AGP = chipIdOf(0x0C31);
constexpr uint32_t CHIP_MARBLE_PCI = chipIdOf(0x0C40);
constexpr uint32_t CHIP_MARBLE_AGP = chipIdOf(0x0C41);
constexpr uint32_t CHIP_JASPER_PCI = chipIdOf(0x0C50);
constexpr uint32_t CHIP_JASPER_AGP = chipIdOf(0x0C51);
constexpr uint32_t CHIP_QUARTZ = chipIdOf(0x0C60);
constexpr uint32_t CHIP_TOPAZ = chipIdOf(0x0C70);

// Generations; Garnet is a Cobalt on the AGP bus and shares its row.
enum ChipGen : uint8_t { GEN_NONE, GEN_BASALT, GEN_COBALT, GEN_FLINT, GEN_JASPER, GEN_MARBLE, GEN_QUARTZ, GEN_TOPAZ };

// Per-generation facts.
struct ChipGenFacts {
  uint8_t pinsVersion = 0;        // PINS layout (Quartz from revision 0x80 reads version 5)
  bool wram = false;              // WRAM memory and an external RAMDAC
  bool noIloadWindow = false;     // no image-load aperture (base register 0x18)
  bool builtInDac = false;        // dacType 11, SGRAM or DDR memory, MCTLWTST
  bool fixedSizeProbe = false;    // the frame-buffer size is probed against a list of sizes
  bool refresh4Bits = false;      // OPTION refresh count 4 bits at 16 (else 6 bits at 15)
  bool hasCrtcExt6 = false;       // CRTCEXT6 display-FIFO priorities
  bool hasCrtcExt8 = false;       // CRTCEXT8 written with the timing
  bool sourcesInOption3 = false;  // GCLK, MCLK and WCLK sources and dividers in OPTION3
  bool latchesMaccess = false;    // MACCESS takes effect through register 0x93
  bool autolineLenReset = false;  // LEN 0xCAFE clears the autoline toggle
  bool limit32At1280 = false;     // no 32-bit mode above 1280 pixels, even with 8 MB or more
  int32_t fRefDefault = 0;        // reference oscillator, kHz
  uint32_t mctlwtst = 0;          // built-in MCTLWTST (builtInDac chips)
  int16_t crtcExt6 = -1;          // built-in CRTCEXT6 (hasCrtcExt6 chips)
};

ChipGen chipGen(uint32_t id);
const ChipGenFacts& genFacts(uint32_t id);

inline bool isBasalt(uint32_t id) { return chipGen(id) == GEN_BASALT; }
inline bool isCobaltGarnet(uint32_t id) { return chipGen(id) == GEN_COBALT; }
inline bool isFlint(uint32_t id) { return chipGen(id) == GEN_FLINT; }
inline bool isJasper(uint32_t id) { return chipGen(id) == GEN_JASPER; }
inline bool isMarble(uint32_t id) { return chipGen(id) == GEN_MARBLE; }
inline bool isQuartz(uint32_t id) { return chipGen(id) == GEN_QUARTZ; }
inline bool isTopaz(uint32_t id) { return chipGen(id) == GEN_TOPAZ; }
// Topaz-class: the chips of PINS version 5 (Topaz, and Quartz from revision 0x80).
inline bool isTopazClass(uint32_t id, uint8_t revision) { return isTopaz(id) || (isQuartz(id) && revision >= 0x80); }
inline bool isSupportedChip(uint32_t id) { return chipGen(id) != GEN_NONE; }
// The PINS layout a board reads: 1 to 5, 0 for an unknown chip.
inline uint8_t pinsVersionOf(uint32_t id, uint8_t revision) {
  return isTopazClass(id, revision) ? 5 : genFacts(id).pinsVersion;
}
