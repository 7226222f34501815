/*
 * Builds one feature template per FeatureSet at start-up and gives each board a copy of its own.
 * Many builders start from another one, so a change to marblePci also reaches marbleAgp, quartz
 * and quartzB. featuresTemplate picks a template by chip and revision; setGeFeatures copies it
 * into the board record and then adjusts the copy, leaving the template untouched.
 */
#include "vidcheck/board/features.h"

#include <cstdlib>

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

namespace {

constexpr uint32_t KB = 1024;

GeFeatures base(uint32_t ctrl, uint32_t fb, uint32_t window, uint32_t rom) {
  // Value initialisation clears every flag, so a builder names only the features its chip has.
  GeFeatures f{};
  f.ctrlBarReg = ctrl;
  f.fbBarReg = fb;
  f.fbWindowSize = window;
  f.romSize = rom;
  return f;
}

GeFeatures basalt() {
  // The control and frame-buffer base registers are swapped here compared with the other base
  // calls.
  GeFeatures f = base(0x10, 0x14, 8 * MB, 64 * KB);
  f.iloadFormat14 = 1;
  return f;
}
GeFeatures garnetPci() {
  GeFeatures f = base(0x14, 0x10, 8 * MB, 64 * KB);
  f.iloadFormat14 = 1;
  return f;
}
GeFeatures garnet() {
  GeFeatures f = garnetPci();
  f.pci66 = 1;
  return f;
}
GeFeatures flint() {
  GeFeatures f = base(0x14, 0x10, 16 * MB, 64 * KB);
  f.z32Allowed = f.iloadFormat14 = 1;
  return f;
}
GeFeatures jasperPci() {
  GeFeatures f = base(0x14, 0x10, 16 * MB, 64 * KB);
  f.z32Allowed = f.hasAlphaStipple = f.hasFog = f.iloadFormat14 = f.manualIdump = 1;
  return f;
}
GeFeatures jasperAgp() {
  GeFeatures f = jasperPci();
  f.pci66 = 1;
  return f;
}
GeFeatures marblePci() {
  GeFeatures f = base(0x14, 0x10, 16 * MB, 64 * KB);
  f.z32Allowed = f.hasAlphaStipple = f.hasFog = f.hasSpecular = f.hasAlphaBlend = f.hasFog2 = 1;
  f.manualIdump = f.dac06ThreeBits = f.blitRplToRstr = 1;
  return f;
}
GeFeatures marbleAgp() {
  GeFeatures f = marblePci();
  f.pci66 = 1;
  return f;
}
GeFeatures quartz() {
  GeFeatures f = marbleAgp();
  f.fbWindowSize = 32 * MB;
  f.usesDstorg = f.hasCrtc2 = 1;
  return f;
}
GeFeatures quartzB() {
  GeFeatures f = quartz();
  f.romSize = 128 * KB;
  f.pllNewA = f.pllNewB = f.hasPowerModes = f.hasDac2Intensity = f.hasDac2 = f.hasThirdOutput = 1;
  return f;
}

// Indexed by FeatureSet.
const GeFeatures kSets[FEAT_SETS] = {basalt(),    garnetPci(), garnet(),    flint(),  jasperPci(),
                                     jasperAgp(), marblePci(), marbleAgp(), quartz(), quartzB()};

}  // namespace

// A chip outside the family gets Flint's features.
const GeFeatures& featuresTemplate(uint32_t chipId, uint8_t revision) {
  const ChipRow* row = chipRow(chipId);
  if (!row) return kSets[FEAT_FLINT];
  // Without the zero test every revision would count as later. Cobalt at revision 2 gets
  // FEAT_BASALT, and at revision 3 FEAT_GARNET_PCI.
  const bool later = row->laterRevision != 0 && revision >= row->laterRevision;
  return kSets[later ? row->laterFeatures : row->features];
}

void setGeFeatures(int slot, uint32_t chipId, int bus, int device) {
  traceMsg(1, "setGeFeatures(%d, %08lXh)\n", slot, chipId);
  BoardConfig& b = boardConfigs[slot];
  uint8_t revision = b.revision;
  // Cobalt's revision is read from the device, so its template does not depend on the record.
  // Quartz relies on b.revision, which must already be stored for revision 0x80 to get the later
  // features.
  if (chipId == CHIP_COBALT) revision = static_cast<uint8_t>(pciReadDword(bus, device, CFG_CLASS_REV));
  if (!isSupportedChip(chipId))
    reportMsg("INTERNAL ERROR setGeFeatures(): unknown chipset %08lXh\n..force FLINT features\n",
              static_cast<unsigned long>(chipId));
  const GeFeatures& t = featuresTemplate(chipId, revision);
  if (b.features) return;  // the first record is kept
  b.features = static_cast<GeFeatures*>(std::calloc(1, sizeof(GeFeatures)));
  if (!b.features) {
    reportMsg("setGeFeatures(): unable to allocate memory structure\n");
    return;
  }
  *b.features = t;
  if (isJasper(chipId)) {
    // Revision 0 of Jasper loses a flag that both Jasper templates set.
    if (b.revision == 0) b.features->manualIdump = 0;
    b.features->fbWindowSize = 16 * MB;
  }
  if (isMarble(chipId)) b.features->fbWindowSize = 16 * MB;
}

