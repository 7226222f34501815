/*
 * Puts PINS values to work on the current board: clocks, dividers, memory-controller words and
 * memory type. applyPinsDefaults picks a path by chip; the Jasper, Marble, Cobalt and Garnet paths
 * are here, and the others are called from here. Each path first makes sure a PINS block was
 * acquired, then uses its bytes, and Jasper and Marble boards without a block get built-in values.
 * Everything passes through currentBoard and the default record hanging on it, whose nonzero set
 * flags keep a PINS value from replacing one already chosen.
 */
#include "vidcheck/bios/config.h"

#include "vidcheck/bios/pins.h"
#include "vidcheck/bios/rom.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/host_regs.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/memory/mctl.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

namespace {


uint32_t withBit(uint32_t v, int n, bool on) { return on ? v | 1u << n : v & ~(1u << n); }
uint32_t withMask(uint32_t v, uint32_t mask, bool on) { return on ? v | mask : v & ~mask; }
bool bit(uint32_t v, int n) { return (v >> n) & 1; }
// Replaces OPTION2 bits 14-17 (GCLK, MCLK, WCLK undivided; WCLK divider).
uint32_t withOption2Clocks(uint32_t option2, uint32_t bits4) {
  // The mask drops whatever lies above the four bits, so callers may pass a PINS byte shifted by 2
  // without trimming it.
  return (option2 & ~OPTION2_CLOCKS) | (bits4 & 0xF) << OPTION2_CLOCKS_SHIFT;
}

bool onVgaBoard() { return sysInfo.currentIndex == sysInfo.vgaBoardIndex; }
int32_t oscillatorFromBit(bool bit14318) { return bit14318 ? 14318 : 27000; }

// The Marble MEMRDBK image from version 3 bytes 0x38 and 0x39.
uint32_t marbleMemrdbk(const uint8_t* p) {
  // For example, bytes 0xA5 and 0x31 give 0x5, 0xA << 5, 1 << 22 and 3 << 25, together 0x06400145.
  return (p[0x38] & 0xFu) | (p[0x38] >> 4 & 0xFu) << 5 | (p[0x39] & 3u) << 22 | (p[0x39] >> 4 & 0xFu) << 25;
}

// Built-in values for a Jasper or Marble board without PINS.
int builtInDefaults(bool marble, const PINS_DEFAULT& r) {
  auto setType = marble ? setMemoryTypeMarble : setMemoryTypeJasper;
  // Any memType other than 3 or 4 leaves the memory type as it stands.
  if (currentBoard->memType == 3) setType(0, 0);
  else if (currentBoard->memType == 4) setType(1, 0);
  if (!r.set.singleHead.mctlwtst) setDefaultMctl();
  setDefaultCrtcExt6();
  if (marble && !r.set.memrdbk && currentBoard->chipId == CHIP_MARBLE_AGP && currentBoard->revision >= 3)
    wrD(currentBoard->hostRegs, MEMRDBK, 0);
  return 0;
}

// Bit 4 of byte 0x34 selects between two tables for the low three bits of byte 0x36. With the bit
// clear, codes 1 and 3 give types 0 and 1 and the rest give 3; with it set, code 3 gives 2 and the
// rest give 4.
void marbleMemoryType(const uint8_t* p) {
  const uint32_t code = p[0x36] & 7;
  if (!bit(p[0x34], 4)) setMemoryTypeMarble(code == 1 ? 0 : code == 3 ? 1 : 3, 15);
  else setMemoryTypeMarble(code == 3 ? 2 : 4, 15);
}

int marbleFromPins(const PINS_DEFAULT& r, const uint8_t* p) {
  // The GCLK comes from the record, not from the bytes, so loadDefaulFromPinsMarble has to run
  // before this function.
  setClockAndDividers();
  if (!r.set.fRef) setFrefValue(oscillatorFromBit(bit(p[0x34], 5)));
  if (!r.set.singleHead.mctlwtst) currentBoard->mctlwtst = pinsDword(p, 0x30);
  if (!r.set.memType)
    wrConfigReg(OPTION2, (rdConfigReg(OPTION2) & ~OPTION2_MEMTYPE) | (p[0x3A] & 3u) << OPTION2_MEMTYPE_SHIFT);
  if (!r.set.memrdbk) wrD(currentBoard->hostRegs, MEMRDBK, marbleMemrdbk(p));
  if (!r.set.memType) marbleMemoryType(p);
  overwriteDefaultCrtcExt6(p[0x37] >> 3 & 7, 15);
  return 1;
}

int jasperFromPins(const PINS_DEFAULT& r, const uint8_t* p) {
  BoardConfig& b = *currentBoard;
  // In VGA mode a programmed byte 0x2B ends the choice here: even when its flag blocks the value,
  // the single-head GCLK and its dividers are not applied instead.
  if (b.hiResActive == 0 && p[0x2B] != 0xFF) {
    if (!r.set.vga.gclk) b.gclk = p[0x2B] * 1000u;
  } else if (!r.set.singleHead.gclk) {
    b.gclk = p[0x2C] * 1000u;
    uint32_t option = rdConfigReg(OPTION);
    option = withMask(option, OPTION_GCLK_DIV, bit(p[0x34], 0));
    option = withMask(option, OPTION_MCLK_DIV, bit(p[0x34], 1));
    option = withMask(option, OPTION_FMCLK_DIV, bit(p[0x34], 2));
    wrConfigReg(OPTION, option);
    dummyFbWrite();
  }
  if (!r.set.fRef) setFrefValue(oscillatorFromBit(bit(p[0x34], 5)));
  if (!r.set.singleHead.mctlwtst) b.mctlwtst = pinsDword(p, 0x30);
  // There is no shift to a field position: bit 4 of byte 0x36 lands in bit 0 of OPTION2, and the
  // register mask alone limits what gets through.
  if (!r.set.memrdbk)
    wrConfigReg(OPTION2, (rdConfigReg(OPTION2) & ~OPTION2_MEMRDCLK) | (p[0x36] >> 4 & OPTION2_MEMRDCLK));
  if (!r.set.memType) {
    wrConfigReg(OPTION2, (rdConfigReg(OPTION2) & ~OPTION2_MEMTYPE) | (p[0x36] & 3u) << OPTION2_MEMTYPE_SHIFT);
    if (!bit(p[0x34], 4)) setMemoryTypeJasper(2, 15);
    else setMemoryTypeJasper((p[0x36] >> 2 & 3) == 0 ? 0 : 1, 15);
  }
  // Bits 3-5 of byte 0x37 hold the value, so 0x2A passes 5.
  overwriteDefaultCrtcExt6(p[0x37] >> 3 & 7, 15);
  return 1;
}

// Marble's choice between its VGA, 2D and 3D clock sets.
int marbleMode(const uint8_t* p) {
  const BoardConfig& b = *currentBoard;
  // With pw 32, an xRes of 1024 still gives the dual-head set, while 1280 gives the single-head
  // one.
  int mode = (b.pw == 15 || b.pw == 16 || (b.pw == 32 && b.xRes <= 1024)) ? CLOCK_DUAL_HEAD : CLOCK_SINGLE_HEAD;
  if (b.hiResActive == 0) mode = CLOCK_VGA;
  // 0xFF marks a GCLK byte that was not programmed; the single-head set is the fallback for both
  // other sets and is not itself tested.
  if ((mode == CLOCK_DUAL_HEAD && p[0x3C] == 0xFF) || (mode == CLOCK_VGA && p[0x2B] == 0xFF)) mode = CLOCK_SINGLE_HEAD;
  return mode;
}

}  // namespace

void setFrefValue(int32_t kHz) { fRef = kHz; }

void setFref(int32_t kHz) {
  traceMsg(1, "setFref( %ld )\n", kHz);
  int32_t value = kHz;
  bool forced = kHz != 0;
  // The chip default is written to the record too, but with its flag at 0, so a loader that has
  // not yet run may replace it. A forced 25000 would stay.
  if (!forced) value = genFacts(currentBoard->chipId).fRefDefault;
  if (void* record = currentBoard->defaultFromPins) {
    // The record is held as an untyped pointer and the two layouts place fRef differently, so the
    // board must decide the type before the cast.
    if (usesTopazDefaults(*currentBoard)) {
      auto* r = static_cast<PINS_TOPZ_DEFAULT*>(record);
      r->v.fRef = value;
      r->set.fRef = forced ? 1 : 0;
    } else {
      auto* r = static_cast<PINS_DEFAULT*>(record);
      r->v.fRef = value;
      r->set.fRef = forced ? 1 : 0;
    }
  }
  setFrefValue(value);
}

int applyPinsDefaults() {
  traceMsg(1, "applyPinsDefaults()\n");
  const uint32_t id = currentBoard->chipId;
  // This test also weighs the revision, so it has to come before the tests that look at the chip
  // id alone.
  if (isTopazClass(id, currentBoard->revision)) {
    int result = setDefaultFromBiosPinsTopaz();
    // The source is chosen after the defaults are loaded, because it depends on the decoded ddr
    // value. A missing record or ddr 0 gives source 5. The flag drops even when the result reports
    // failure, so later calls leave the source alone until resetConfig.
    if (crtc2ClockChoicePending) {
      crtc2ClockChoicePending = 0;
      const PINS_TOPZ_DEFAULT* r = pinsTopazDefault();
      selectCrtc2ClockSource(r && r->v.ddr != 0 ? 0 : 5);
    }
    return result;
  }
  if (isQuartz(id)) return setDefaultFromBiosPinsQuartz();
  if (isMarble(id) || isJasper(id)) return setDefaultFromBiosPins();
  if (isCobaltGarnet(id)) return setDefaultFromBiosPinsGarnet();
  return 0;
}

void verifyPixelClockFromPins(uint32_t, uint32_t) { acquirePinsRomThenShadow(); }

int setDefaultFromBiosPins() {
  const bool marble = isMarble(currentBoard->chipId);
  PINS_DEFAULT* r = pinsDefault();
  if (!r || !currentBoard->biosInfo) return 0;
  // If this attempt leaves pinsFound at 0, the Marble loader below tries once more from the ROM
  // only. Any final value but 1 leads to the built-in values.
  if (currentBoard->biosInfo->pinsFound == 0) acquirePinsByFlag();
  if (marble) loadDefaulFromPinsMarble();
  if (currentBoard->biosInfo->pinsFound != 1) return builtInDefaults(marble, *r);
  return marble ? marbleFromPins(*r, currentBoard->biosInfo->pinsV3) : jasperFromPins(*r, currentBoard->biosInfo->pinsV3);
}

int setClockAndDividers() {
  PINS_DEFAULT* r = pinsDefault();
  const uint8_t* p = currentBoard->biosInfo->pinsV3;
  const int mode = marbleMode(p);
  uint32_t option = rdConfigReg(OPTION);
  uint32_t option2 = rdConfigReg(OPTION2);
  int32_t gclk = 0;
  if (mode == CLOCK_DUAL_HEAD) {
    // clockState names the set programmed last; asking for it again returns before any register is
    // touched.
    if (r->clockState == CLOCK_DUAL_HEAD) return 0;
    gclk = r->v.dualHead.gclk;
    option = withMask(withMask(option, OPTION_GCLK_DIV, bit(p[0x3D], 7)), OPTION_MCLK_DIV, bit(p[0x3D], 6));
    option2 = withOption2Clocks(option2, p[0x3D] >> 2);
  } else {
    if (mode == CLOCK_VGA && (!onVgaBoard() || r->clockState == CLOCK_VGA)) return 0;
    if (mode == CLOCK_SINGLE_HEAD && r->clockState == CLOCK_SINGLE_HEAD) return 0;
    gclk = mode == CLOCK_VGA ? r->v.vga.gclk : r->v.singleHead.gclk;
    // The VGA and single-head sets share these divider bytes and differ only in GCLK; the
    // dual-head set has its own byte, 0x3D.
    option = withMask(withMask(option, OPTION_GCLK_DIV, bit(p[0x34], 0)), OPTION_MCLK_DIV, bit(p[0x34], 1));
    option2 = withOption2Clocks(option2, p[0x3A] >> 2);
  }
  currentBoard->gclk = static_cast<uint32_t>(gclk);
  r->clockState = static_cast<uint8_t>(mode);
  wrConfigReg(OPTION, option);
  wrConfigReg(OPTION2, option2);
  setClockFreq(gclk, PLL_SYSTEM, 0);
  return 0;
}

int setDefaultFromBiosPinsGarnet() {
  BiosInfo* info = currentBoard->biosInfo;
  PINS_DEFAULT* r = pinsDefault();
  if (!info || !r) return 0;
  if (info->pinsFound == 0) acquirePinsRomThenShadow();
  if (info->pinsFound != 1) return 0;
  const uint8_t b33 = info->pinsV2[0x33];
  // Only bits 0, 8, 16 and 17 of the program-wide default change. A byte of 0x0E clears bit 0,
  // sets bit 8 and puts 3 into bits 16-17; the result also stays in mctlwtstDefault.
  if (!r->set.singleHead.mctlwtst) {
    mctlwtstDefault = withBit(mctlwtstDefault, 0, bit(b33, 0));
    mctlwtstDefault = withBit(mctlwtstDefault, 8, bit(b33, 1));
    mctlwtstDefault = (mctlwtstDefault & ~(3u << 16)) | (b33 >> 2 & 3u) << 16;
    currentBoard->mctlwtst = mctlwtstDefault;
  }
  if (!r->set.fRef) setFrefValue(14318);
  if (!r->set.singleHead.gclk) setGclockFromPin(static_cast<int>(currentBoard->fbSize / MB));
  return 1;
}

// Tries the byte for this memory size, then those for smaller sizes in steps of 4 MB, until one is
// not 0xFF. For 10 MB the order is 0x2E, 0x2D, 0x2B; a multiple of 4 above 16 first steps down to
// 16.
void setGclockFromPin(int megabytes) {
  const uint8_t* p = currentBoard->biosInfo->pinsV2;
  int m = megabytes;
  int usable = -1;
  do {
    int at = -1;
    switch (m) {
      case 2: m = 0; [[fallthrough]];
      case 0: at = 0x2B; break;
      case 6: m = 4; [[fallthrough]];
      case 4: at = 0x2D; break;
      case 10: m = 8; [[fallthrough]];
      case 8: at = 0x2E; break;
      case 14: m = 12; [[fallthrough]];
      case 12: at = 0x35; break;
      case 16: at = 0x36; break;
      default: break;
    }
    if (at >= 0 && p[at] != 0xFF) usable = p[at];
    m -= 4;
  } while (usable < 0 && m >= 0);
  // With no byte usable, two thirds of byte 0x2C serve: 90 gives 60, thus 60000 kHz. If that is
  // 0xFF as well, the result is 52000 kHz.
  if (usable < 0) usable = p[0x2C] != 0xFF ? p[0x2C] * 2 / 3 : 52;
  currentBoard->gclk = static_cast<uint32_t>(usable) * 1000;
}
