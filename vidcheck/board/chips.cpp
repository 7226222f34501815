/*
 * Answers questions about a chip from two constant tables: kChips has a row per device ID, and
 * kGens has a row of shared facts per generation. A lookup goes from ID to row, from row to
 * generation, and from generation to facts. An ID outside the family gives a null row but still a
 * valid generation, GEN_NONE, with facts of its own. The tables hold no state that changes, but
 * kGens must keep the order of ChipGen, because the enum value is its index.
 */
#include "vidcheck/board/chips.h"

namespace {

// Cobalt MCTLWTST: CAS latency 3 clocks, RCDELAY 3 MCLK, RASMIN 7 clocks.
constexpr uint32_t COBALT_MCTLWTST = 1u << 0 | 1u << 8 | 3u << 16;
// Jasper MCTLWTST: CAS latency 3 clocks, rrddelay 3 cycles, RCDELAY 4 MCLK,
// bwcdelay 3 clocks, bpldelay 1 clock, RASMIN 8 clocks, rddelay n + CAS
// latency - 2, rpdelay 3 clocks.
constexpr uint32_t JASPER_MCTLWTST = 1u << 0 | 2u << 4 | 2u << 8 | 2u << 10 | 0u << 13 | 5u << 16 | 1u << 21 | 3u << 24;
// hiprilvl 2, maxhipri 2.
constexpr int16_t JASPER_CRTCEXT6 = 0x22;

// One row per generation, indexed by ChipGen; a fact not named is 0 or false.

const ChipGenFacts kGens[] = {
    /* GEN_NONE */ {.hasCrtcExt8 = true, .fRefDefault = 27000, .crtcExt6 = -1},
    /* GEN_BASALT */
    {.pinsVersion = 1, .wram = true, .noIloadWindow = true, .fixedSizeProbe = true, .refresh4Bits = true,
     .hasCrtcExt8 = true, .limit32At1280 = true, .fRefDefault = 27000, .crtcExt6 = -1},
    /* GEN_COBALT */
    {.pinsVersion = 2, .builtInDac = true, .fixedSizeProbe = true, .refresh4Bits = true, .hasCrtcExt8 = true,
     .dividers = DIVIDERS_COBALT, .limit32At1280 = true, .fRefDefault = 14318, .mctlwtst = COBALT_MCTLWTST,
     .crtcExt6 = -1},
    /* GEN_FLINT */
    {.pinsVersion = 2, .wram = true, .fixedSizeProbe = true, .refresh4Bits = true, .hasCrtcExt8 = true,
     .limit32At1280 = true, .fRefDefault = 27000, .crtcExt6 = -1},
    /* GEN_JASPER */
    {.pinsVersion = 3, .builtInDac = true, .hasCrtcExt6 = true, .dividers = DIVIDERS_JASPER, .limit32At1280 = true,
     .fRefDefault = 27000, .mctlwtst = JASPER_MCTLWTST, .crtcExt6 = JASPER_CRTCEXT6},
    /* GEN_MARBLE */
    {.pinsVersion = 3, .builtInDac = true, .hasCrtcExt6 = true, .dividers = DIVIDERS_MARBLE, .latchesMaccess = true,
     .fRefDefault = 27000, .mctlwtst = 0xA4A4D522, .crtcExt6 = JASPER_CRTCEXT6},
    /* GEN_QUARTZ */
    {.pinsVersion = 4, .builtInDac = true, .hasCrtcExt6 = true, .hasCrtcExt8 = true, .sourcesInOption3 = true,
     .dividers = DIVIDERS_OPTION3, .latchesMaccess = true, .autolineLenReset = true, .fRefDefault = 27000,
     .mctlwtst = 0x04A450A1, .crtcExt6 = 0},
    /* GEN_TOPAZ */
    {.pinsVersion = 5, .builtInDac = true, .hasCrtcExt6 = true, .hasCrtcExt8 = true, .sourcesInOption3 = true,
     .dividers = DIVIDERS_OPTION3, .latchesMaccess = true, .autolineLenReset = true, .fRefDefault = 27000,
     .mctlwtst = 0x04A450A1, .crtcExt6 = 0},
};

}  // namespace

// Indexed by BoardType, so the order must follow that enum: the 1 MB Cobalt comes after the 8 MB
// one in both. A missing entry at the end would become a null pointer, which setConfigStructMem
// would hand to strncpy. Names are cut at 19 characters there; the longest here has 18.
const char* const boardNames[BOARD_TYPES] = {
    "ORB-UNKNOWN",    "ORB-ARG/2",      "ORB-ARG/4",      "ORB-ARG/8",          "ORB-COB/2",      "ORB-COB/4",
    "ORB-COB/8",      "ORB-COB/1",      "ORB-FLINT/PCI",  "ORB-FLINT/AGP",      "ORB-GARNET/AGP", "ORB-JASPER/PCI",
    "ORB-JASPER/AGP", "ORB-MARBLE/PCI", "ORB-MARBLE/AGP", "ORBTILE3D/4",        "ORB-QUARTZ/AGP", "ORB-TOPAZ_PLUS/AGP",
};

namespace {

// These are used as format strings by setConfigStructMem, which passes the size as one long, so
// each must keep exactly one %ld.
constexpr const char* kBasaltSize = "Invalid frame buffer size Basalt (%ld)!\n\n";
// Garnet's row uses this message too, so a bad size on Garnet is reported as Cobalt.
constexpr const char* kCobaltSize = "Invalid frame buffer size Cobalt (%ld)!\n\n";
constexpr const char* kFlintSize = "Invalid frame buffer size Flint (%ld)!\n\n";
constexpr const char* kJasperSize = "Invalid frame buffer size Jade (%ld)!\n\n";
constexpr const char* kMarbleSize = "Invalid frame buffer size Marble (%ld)!\n\n";
// Topaz shares this message along with Quartz's size rule.
constexpr const char* kQuartzSize = "Invalid frame buffer size for Quartz (%ld)!\n\n";

// Garnet is a Cobalt on the AGP bus: Cobalt's size list, its own board type.
const ChipRow kChips[] = {
    // id, generation, board type, size rule, its message, features, later revision, later features,
    // engine clock kHz, on revision 0
    {CHIP_BASALT, GEN_BASALT, BOARD_NONE, SIZES_BASALT, kBasaltSize, FEAT_BASALT, 0, FEAT_BASALT, 52000, 0},
    {CHIP_COBALT, GEN_COBALT, BOARD_NONE, SIZES_COBALT, kCobaltSize, FEAT_BASALT, 3, FEAT_GARNET_PCI, 52000, 0},
    {CHIP_GARNET, GEN_COBALT, BOARD_GARNET_AGP, SIZES_COBALT, kCobaltSize, FEAT_GARNET, 0, FEAT_GARNET, 52000, 0},
    {CHIP_FLINT_PCI, GEN_FLINT, BOARD_FLINT_PCI, SIZES_EVEN, kFlintSize, FEAT_FLINT, 0, FEAT_FLINT, 66000, 0},
    {CHIP_FLINT_AGP, GEN_FLINT, BOARD_FLINT_AGP, SIZES_EVEN, kFlintSize, FEAT_FLINT, 0, FEAT_FLINT, 66000, 0},
    {CHIP_JASPER_PCI, GEN_JASPER, BOARD_JASPER_PCI, SIZES_EVEN, kJasperSize, FEAT_JASPER_PCI, 0, FEAT_JASPER_PCI, 63000,
     0},
    {CHIP_JASPER_AGP, GEN_JASPER, BOARD_JASPER_AGP, SIZES_EVEN, kJasperSize, FEAT_JASPER_AGP, 0, FEAT_JASPER_AGP, 63000,
     60000},
    {CHIP_MARBLE_PCI, GEN_MARBLE, BOARD_MARBLE_PCI, SIZES_EVEN, kMarbleSize, FEAT_MARBLE_PCI, 0, FEAT_MARBLE_PCI, 52000,
     0},
    {CHIP_MARBLE_AGP, GEN_MARBLE, BOARD_MARBLE_AGP, SIZES_EVEN, kMarbleSize, FEAT_MARBLE_AGP, 0, FEAT_MARBLE_AGP, 52000,
     0},
    {CHIP_QUARTZ, GEN_QUARTZ, BOARD_QUARTZ_AGP, SIZES_UP_TO_32, kQuartzSize, FEAT_QUARTZ, 0x80, FEAT_QUARTZ_B, 52000,
     0},
    {CHIP_TOPAZ, GEN_TOPAZ, BOARD_TOPAZ_AGP, SIZES_UP_TO_32, kQuartzSize, FEAT_QUARTZ_B, 0, FEAT_QUARTZ_B, 52000, 0},
};

}  // namespace

// The whole 32-bit ID has to match, vendor included: Garnet is 0x0C21 << 16 | 0x1E7A = 0x0C211E7A.
// The returned row belongs to the static table, so callers may keep the pointer and must not free
// it.
const ChipRow* chipRow(uint32_t id) {
  for (const ChipRow& row : kChips)
    if (row.id == id) return &row;
  // Callers have to handle null themselves: engineClock falls back to 52000 kHz,
  // setConfigStructMem to a Z origin of 1 MB, and featuresTemplate to Flint.
  return nullptr;
}

std::span<const ChipRow> chipRows() { return kChips; }

ChipGen chipGen(uint32_t id) {
  const ChipRow* row = chipRow(id);
  return row ? row->gen : GEN_NONE;
}

// An unknown chip has both wram and builtInDac false, so testing one flag does not imply the
// other. The revision plays no part here: Quartz at revision 0x80 still shows pinsVersion 4, and
// pinsVersionOf is what turns that into 5.
const ChipGenFacts& genFacts(uint32_t id) { return kGens[chipGen(id)]; }
