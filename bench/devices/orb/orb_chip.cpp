#include "bench/devices/orb/orb_chip.h"

#include <cstdio>

namespace bench {

namespace {
constexpr uint32_t MB = 1u << 20;
const OrbChip kChips[] = {
    {0x0C10, OrbFamily::Basalt, "Basalt", ""},   {0x0C20, OrbFamily::Cobalt, "Cobalt", ""},
    {0x0C21, OrbFamily::Garnet, "Garnet", "AGP"}, {0x0C30, OrbFamily::Flint, "Flint", "PCI"},
    {0x0C31, OrbFamily::Flint, "Flint", "AGP"},   {0x0C40, OrbFamily::Marble, "Marble", "PCI"},
    {0x0C41, OrbFamily::Marble, "Marble", "AGP"}, {0x0C50, OrbFamily::Jasper, "Jasper", "PCI"},
    {0x0C51, OrbFamily::Jasper, "Jasper", "AGP"}, {0x0C60, OrbFamily::Quartz, "Quartz", "AGP"},
    {0x0C70, OrbFamily::Topaz, "Topaz", "AGP"},
};

// The refresh count of the first chips and Flint: OPTION bits 16-19.
void shortRefreshCount(OrbLayout& l) {
  l.refreshShift = 16;
  l.refreshBits = 4;
}

// The first chips: 8 MB frame buffer, control aperture in the first base
// register, board data block of version 2.
void firstGeneration(OrbLayout& l) {
  shortRefreshCount(l);
  l.ctrlBar = 0x10;
  l.fbBar = 0x14;
  l.fbAperture = 8 * MB;
  l.pinsVersion = 2;
}

// Cobalt and Garnet: a 14.318 MHz oscillator and OPTION's two dividers.
void garnetClocks(OrbLayout& l) {
  l.referenceKHz = 14318;
  l.dividers = OrbClockDividers::Garnet;
}

// Quartz and Topaz: 32 MB aperture, second display controller, clocks set
// in OPTION3, byte origins and the later engine's behaviours.
void quartzGeneration(OrbLayout& l) {
  l.fbAperture = 32 * MB;
  l.hasCrtc2 = true;
  l.sourcesInOption3 = true;
  l.dividers = OrbClockDividers::Option3;
  l.byteOrigins = true;
  l.autolineLatch = true;
}

// The newest PLL layout (Quartz from revision 0x80, Topaz).
void newestPlls(OrbLayout& l) {
  l.romSize = 128 * 1024;
  l.pllNew = true;
  l.pinsVersion = 5;
  l.vcoMinKHz = 200000;
  l.vcoMaxKHz = 1300000;
}
}  // namespace

std::span<const OrbChip> orbChips() { return kChips; }

const OrbChip* findOrbChip(uint16_t deviceId) {
  for (const OrbChip& c : kChips)
    if (c.deviceId == deviceId) return &c;
  return nullptr;
}

OrbLayout orbLayout(const OrbChip& chip, uint8_t revision) {
  OrbLayout l;
  l.busClockKHz = *chip.busForm == 'A' ? 66000 : 33000;
  switch (chip.family) {
    case OrbFamily::Basalt:
      firstGeneration(l);
      l.hasIload = false;
      l.externalDac = true;
      l.pinsVersion = 1;
      l.interleaveFromOption = true;
      break;
    case OrbFamily::Cobalt:
      firstGeneration(l);
      garnetClocks(l);
      // From revision 3 the chip is a PCI Garnet and swaps its apertures.
      if (revision >= 3) l.ctrlBar = 0x14, l.fbBar = 0x10;
      break;
    case OrbFamily::Garnet:
      firstGeneration(l);
      garnetClocks(l);
      l.ctrlBar = 0x14, l.fbBar = 0x10;
      break;
    case OrbFamily::Flint:
      shortRefreshCount(l);
      l.externalDac = true;
      l.pinsVersion = 2;
      l.interleaveFromOption = true;
      l.wideCharacters = true;
      break;
    case OrbFamily::Jasper:
      l.dividers = OrbClockDividers::Jasper;
      l.dumpLosesFirstWord = revision >= 1;
      l.dwgctlStarts = chip.deviceId == 0x0C51 && revision == 0;
      break;
    case OrbFamily::Marble:
      l.dividers = OrbClockDividers::Marble;
      l.pinsMarbleBytes = true;
      break;
    case OrbFamily::Quartz:
      quartzGeneration(l);
      l.pinsVersion = 4;
      l.vcoMaxKHz = 310000;
      if (revision >= 0x80) newestPlls(l);
      break;
    case OrbFamily::Topaz:
      quartzGeneration(l);
      newestPlls(l);
      break;
  }
  // Marble and later: the wider pitch and the MACCESS commit with the two
  // behaviours that come with it.
  if (chip.family == OrbFamily::Marble || l.byteOrigins) {
    l.pitchMask = 0x1FFF;
    l.maccessCommit = true;
    l.rplBlitFills = true;
    l.dumpLosesFirstWord = true;
  }
  return l;
}

}  // namespace bench
