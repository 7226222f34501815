#include "bench/devices/orb/orb_chip.h"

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
}  // namespace

const OrbChip* findOrbChip(uint16_t deviceId) {
  for (const OrbChip& c : kChips)
    if (c.deviceId == deviceId) return &c;
  return nullptr;
}

OrbLayout orbLayout(const OrbChip& chip, uint8_t revision) {
  OrbLayout l{0x14, 0x10, 16 * MB, true, 64 * 1024, false, false, false, 3};
  switch (chip.family) {
    case OrbFamily::Basalt:
      return {0x10, 0x14, 8 * MB, false, 64 * 1024, true, false, false, 1};
    case OrbFamily::Cobalt:
      // From revision 3 the chip is a PCI Garnet and swaps its apertures.
      if (revision < 3) return {0x10, 0x14, 8 * MB, true, 64 * 1024, false, false, false, 2};
      return {0x14, 0x10, 8 * MB, true, 64 * 1024, false, false, false, 2};
    case OrbFamily::Garnet:
      return {0x14, 0x10, 8 * MB, true, 64 * 1024, false, false, false, 2};
    case OrbFamily::Flint:
      l.externalDac = true;
      l.pinsVersion = 2;
      return l;
    case OrbFamily::Jasper:
    case OrbFamily::Marble:
      return l;
    case OrbFamily::Quartz:
      l.fbAperture = 32 * MB;
      l.hasCrtc2 = true;
      l.pinsVersion = 4;
      if (revision >= 0x80) {
        l.romSize = 128 * 1024;
        l.pllNew = true;
        l.pinsVersion = 5;
      }
      return l;
    case OrbFamily::Topaz:
      l.fbAperture = 32 * MB;
      l.hasCrtc2 = true;
      l.romSize = 128 * 1024;
      l.pllNew = true;
      l.pinsVersion = 5;
      return l;
  }
  return l;
}

}  // namespace bench
