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
     .limit32At1280 = true, .fRefDefault = 14318, .mctlwtst = COBALT_MCTLWTST, .crtcExt6 = -1},
    /* GEN_FLINT */
    {.pinsVersion = 2, .wram = true, .fixedSizeProbe = true, .refresh4Bits = true, .hasCrtcExt8 = true,
     .limit32At1280 = true, .fRefDefault = 27000, .crtcExt6 = -1},
    /* GEN_JASPER */
    {.pinsVersion = 3, .builtInDac = true, .hasCrtcExt6 = true, .limit32At1280 = true, .fRefDefault = 27000,
     .mctlwtst = JASPER_MCTLWTST, .crtcExt6 = JASPER_CRTCEXT6},
    /* GEN_MARBLE */
    {.pinsVersion = 3, .builtInDac = true, .hasCrtcExt6 = true, .latchesMaccess = true, .fRefDefault = 27000,
     .mctlwtst = 0xA4A4D522, .crtcExt6 = JASPER_CRTCEXT6},
    /* GEN_QUARTZ */
    {.pinsVersion = 4, .builtInDac = true, .hasCrtcExt6 = true, .hasCrtcExt8 = true, .sourcesInOption3 = true,
     .latchesMaccess = true, .autolineLenReset = true, .fRefDefault = 27000, .mctlwtst = 0x04A450A1, .crtcExt6 = 0},
    /* GEN_TOPAZ */
    {.pinsVersion = 5, .builtInDac = true, .hasCrtcExt6 = true, .hasCrtcExt8 = true, .sourcesInOption3 = true,
     .latchesMaccess = true, .autolineLenReset = true, .fRefDefault = 27000, .mctlwtst = 0x04A450A1, .crtcExt6 = 0},
};

}  // namespace

ChipGen chipGen(uint32_t id) {
  switch (id) {
    case CHIP_BASALT: return GEN_BASALT;
    case CHIP_COBALT:
    case CHIP_GARNET: return GEN_COBALT;
    case CHIP_FLINT_PCI:
    case CHIP_FLINT_AGP: return GEN_FLINT;
    case CHIP_JASPER_PCI:
    case CHIP_JASPER_AGP: return GEN_JASPER;
    case CHIP_MARBLE_PCI:
    case CHIP_MARBLE_AGP: return GEN_MARBLE;
    case CHIP_QUARTZ: return GEN_QUARTZ;
    case CHIP_TOPAZ: return GEN_TOPAZ;
    default: return GEN_NONE;
  }
}

const ChipGenFacts& genFacts(uint32_t id) { return kGens[chipGen(id)]; }
