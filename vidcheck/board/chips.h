// Chip identities of the ORB family (device ID << 16 | vendor ID), the one
// table of what each generation is, and one row per device ID of what a board
// on that chip is. Code that decides by generation or chip asks the tables
// instead of naming chips; the engine capabilities are in the features record
// (features.h).
#pragma once

#include <cstdint>
#include <span>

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

// Where a generation keeps the dividers of GCLK, MCLK and WCLK (clocks.cpp):
// none, OPTION bits 3-4 in Cobalt's or Jasper's meaning, OPTION with OPTION2,
// or OPTION3 beside the sources.
enum ClockDividers : uint8_t { DIVIDERS_NONE, DIVIDERS_COBALT, DIVIDERS_JASPER, DIVIDERS_MARBLE, DIVIDERS_OPTION3 };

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
  bool sourcesInOption3 = false;  // GCLK, MCLK and WCLK sources in OPTION3
  ClockDividers dividers = DIVIDERS_NONE;
  bool latchesMaccess = false;    // MACCESS takes effect through register 0x93
  bool autolineLenReset = false;  // LEN 0xCAFE clears the autoline toggle
  bool limit32At1280 = false;     // no 32-bit mode above 1280 pixels, even with 8 MB or more
  int32_t fRefDefault = 0;        // reference oscillator, kHz
  uint32_t mctlwtst = 0;          // built-in MCTLWTST (builtInDac chips)
  int16_t crtcExt6 = -1;          // built-in CRTCEXT6 (hasCrtcExt6 chips)
};

// Board types (BoardConfig::boardType), each with its name in boardNames.
enum BoardType : int16_t {
  BOARD_NONE,
  BOARD_BASALT_2,
  BOARD_BASALT_4,
  BOARD_BASALT_8,
  BOARD_COBALT_2,
  BOARD_COBALT_4,
  BOARD_COBALT_8,
  BOARD_COBALT_1,
  BOARD_FLINT_PCI,
  BOARD_FLINT_AGP,
  BOARD_GARNET_AGP,
  BOARD_JASPER_PCI,
  BOARD_JASPER_AGP,
  BOARD_MARBLE_PCI,
  BOARD_MARBLE_AGP,
  BOARD_TILE3D,
  BOARD_QUARTZ_AGP,
  BOARD_TOPAZ_AGP,
  BOARD_TYPES
};
extern const char* const boardNames[BOARD_TYPES];

// The engine-feature templates of features.cpp.
enum FeatureSet : uint8_t {
  FEAT_BASALT,
  FEAT_GARNET_PCI,
  FEAT_GARNET,
  FEAT_FLINT,
  FEAT_JASPER_PCI,
  FEAT_JASPER_AGP,
  FEAT_MARBLE_PCI,
  FEAT_MARBLE_AGP,
  FEAT_QUARTZ,
  FEAT_QUARTZ_B,
  FEAT_SETS
};

// How the board type and the Z origin follow from the frame-buffer size
// (board.cpp): a fixed list of sizes, Flint to Marble's even sizes, or
// Quartz and Topaz's sizes up to 32 MB.
enum SizeRule : uint8_t { SIZES_BASALT, SIZES_COBALT, SIZES_EVEN, SIZES_UP_TO_32 };

// One row per device ID: what the board built on that chip is.
struct ChipRow {
  uint32_t id;
  ChipGen gen;
  BoardType boardType;           // BOARD_NONE: chosen by the size list
  SizeRule sizes;
  const char* badSizeMessage;    // a size the rule does not know (%ld: the size)
  FeatureSet features;
  uint8_t laterRevision;         // from this revision on (0: none) the chip has laterFeatures
  FeatureSet laterFeatures;
  uint32_t engineKHz;            // the graphics clock the board starts with
  uint32_t engineKHzRevision0;   // on revision 0, when it differs (0: the same)
};

// The row of a chip; null for a chip that is not of the family.
const ChipRow* chipRow(uint32_t id);
// Every row: what the tests and fuzz targets walk instead of a list of chips.
std::span<const ChipRow> chipRows();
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
