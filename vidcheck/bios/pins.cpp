/*
 * Turns a raw PINS block into the default record of the current board, with one loader each for
 * versions 3, 4 and 5. A loader first asks needsDecode, which acquires the block if none was
 * sought yet, then passes every decoded value through fill, and finally marks the record as loaded
 * so that later calls do nothing. The loaders return 0 whether or not they decoded anything, so
 * callers must look at pinsLoaded or pinsFound to learn the outcome.
 */
#include "vidcheck/bios/pins.h"

#include "vidcheck/bios/rom.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/platform/msg.h"

bool usesTopazDefaults(const BoardConfig& board) { return isTopazClass(board.chipId, board.revision); }

namespace {

constexpr int32_t NOT_PROGRAMMED = -1;
constexpr int32_t OSC_14318 = 14318, OSC_27000 = 27000;

// Stores a decoded value unless the field is marked as already set.
void fill(int32_t& value, uint32_t alreadySet, int32_t decoded) {
  if (!alreadySet) value = decoded;
}

// The three first steps every loader shares: false when there is nothing to
// decode (already loaded, or no valid block after acquiring it).
bool needsDecode(uint8_t pinsLoaded, void (*acquire)()) {
  if (pinsLoaded == 1) return false;
  BiosInfo* info = currentBoard->biosInfo;
  if (!info) return false;
  // Only 0 leads to an acquisition; any other value except 1 fails at once. After a failure
  // pinsLoaded stays 0, so a later call can still decode a block acquired in the meantime.
  if (info->pinsFound == 0) acquire();
  return info->pinsFound == 1;
}

// The byte counts steps of 4 MHz: 60 gives 240000 kHz.
int32_t vcoV4(uint8_t byte) { return byte == 0xFF ? NOT_PROGRAMMED : byte * 4000; }
// 0xFF gets no special treatment and becomes 255000, the value quartzMode tests for.
int32_t mhz(uint8_t byte) { return byte * 1000; }
int32_t oscillator(bool bit) { return bit ? OSC_14318 : OSC_27000; }

// Version 4 MEMRDBK image: bits 0-3 -> 0-3, 4-7 -> 5-8, 8-9 -> 22-23, 12-15 -> 25-28.
int32_t memrdbkV4(uint32_t w) {
  // For example, 0x9321 gives 1, 2 << 5, 3 << 22 and 9 << 25, together 0x12C00041. Bits 10 and 11
  // are dropped.
  return static_cast<int32_t>((w & 0xF) | (w >> 4 & 0xF) << 5 | (w >> 8 & 3) << 22 | (w >> 12 & 0xF) << 25);
}

// A version 4 set spans ten bytes: the GCLK at +0, OPTION3 at +2 and MCTLWTST at +6. That is why
// the three sets start at 0x37, 0x41 and 0x4B.
template <typename T>
void fillQuartzSet(PinsClockSetT<int32_t>& v, const PinsClockSetT<T>& set, const uint8_t* p, uint32_t at) {
  fill(v.gclk, set.gclk, mhz(p[at]));
  fill(v.option3, set.option3, static_cast<int32_t>(pinsDword(p, at + 2)));
  fill(v.mctlwtst, set.mctlwtst, static_cast<int32_t>(pinsDword(p, at + 6)));
}

// A version 5 clock set: system clock byte, video clock byte (absent in the
// dual-head set), then four register images.
void fillTopazSet(TopazClockSetT<int32_t>& v, const TopazClockSetT<uint32_t>& set, const uint8_t* p, uint32_t at,
                  bool hasVideo) {
  // Two clock bytes and four words make 18 bytes a set, so the sets at 0x38, 0x4A and 0x5C follow
  // one another and end at 0x6E.
  fill(v.sysClk, set.sysClk, pinTopazCalculateClkVal(p[at], 6));
  if (hasVideo) fill(v.vidClk, set.vidClk, pinTopazCalculateClkVal(p[at + 1], 7));
  const uint32_t images = at + 2;  // in the dual-head set the byte after the clock is unused
  fill(v.option3, set.option3, static_cast<int32_t>(pinsDword(p, images)));
  fill(v.mctlwtst, set.mctlwtst, static_cast<int32_t>(pinsDword(p, images + 4)));
  fill(v.memmisc, set.memmisc, static_cast<int32_t>(pinsDword(p, images + 8)));
  fill(v.memrdbk, set.memrdbk, static_cast<int32_t>(pinsDword(p, images + 12)));
}

void decodeTopazMemory(PINS_TOPZ_DEFAULT& r, uint32_t w) {
  static const int32_t sizes[] = {8, 16, 24, 32};
  // Size codes 4 to 7, and type code 3 below, have no table entry and leave the field as it was.
  // As an example, 0x29 decodes to 16 MB, type 1 and ddr 1.
  if ((w & 7) < 4) fill(r.v.memSize, r.set.memSize, sizes[w & 7] * static_cast<int32_t>(MB));
  static const int32_t types[] = {0, 1, 5};
  if ((w >> 3 & 3) < 3) fill(r.v.memType, r.set.memType, types[w >> 3 & 3]);
  const uint32_t iface = w >> 5 & 3;
  // Codes 2 and 3 are reported but do not stop the load; they end up as ddr 1, just like code 1.
  if (iface >= 2) reportMsg("Memory Interface not set in PINS we force DDRATE default!!!\n");
  fill(r.v.ddr, r.set.ddr, iface == 0 ? 0 : 1);
  fill(r.v.emrsReg, r.set.emrsReg, w >> 7 & 1);
  fill(r.v.mctlwtstGeOnly, r.set.mctlwtstGeOnly, w >> 10 & 1);
}

}  // namespace

// The divMode sets the scale: 60 becomes 480000 kHz in mode 0 and 240000 in mode 6, but only 15000
// in mode 4.
int32_t pinTopazCalculateClkVal(uint32_t value, int divMode) {
  if (value == 0xFF) return NOT_PROGRAMMED;
  int32_t megahertz = 0;
  switch (divMode) {
    case 0:
    case 1: megahertz = static_cast<int32_t>(value * 8); break;
    case 4: megahertz = static_cast<int32_t>(value / 4); break;
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8: megahertz = static_cast<int32_t>(value * 4); break;
    default:
      reportMsg("\nINTERNAL ERROR pinTopazCalculateClkVal(), invalide divMode\n");
      return NOT_PROGRAMMED;
  }
  // A result of 0 MHz also counts as not programmed, for instance a value of 3 in mode 4, where
  // the division leaves 0.
  return megahertz == 0 ? NOT_PROGRAMMED : megahertz * 1000;
}

int loadDefaulFromPins() {
  PINS_DEFAULT* r = pinsDefault();
  if (!r || !needsDecode(r->pinsLoaded, acquirePinsByFlag)) return 0;
  const uint8_t* p = currentBoard->biosInfo->pinsV4;
  fill(r->v.VCOMaxS, r->set.VCOMaxS, vcoV4(p[0x26]));
  fill(r->v.VCOMaxP, r->set.VCOMaxP, vcoV4(p[0x27]));
  fill(r->v.memconfig, r->set.memconfig, p[0x35] >> 3 & 7);
  fillQuartzSet(r->v.vga, r->set.vga, p, 0x37);
  fillQuartzSet(r->v.singleHead, r->set.singleHead, p, 0x41);
  fillQuartzSet(r->v.dualHead, r->set.dualHead, p, 0x4B);
  fill(r->v.memrdbk, r->set.memrdbk, memrdbkV4(pinsWord(p, 0x56)));
  // One byte carries all the remaining fields. For 0x34, bits 2-3 are 1 (8 MB), bit 4 gives type
  // 0, and bits 4 and 5 together give a chip size of 32 MB; with bit 5 clear the chip size is 8 MB
  // whatever bit 4 says.
  const uint8_t m = p[0x5C];
  fill(r->v.fRef, r->set.fRef, oscillator(m & 1));
  static const int32_t sizes[] = {4, 8, 16, 32};
  fill(r->v.memSize, r->set.memSize, sizes[m >> 2 & 3] * static_cast<int32_t>(MB));
  fill(r->v.memType, r->set.memType, (m & 0x10) ? 0 : 4);
  fill(r->v.chipSize, r->set.chipSize, static_cast<int32_t>(!(m & 0x20) ? 8 * MB : (m & 0x10) ? 32 * MB : 16 * MB));
  fill(r->v.noHardPwMask, r->set.noHardPwMask, m >> 6 & 1);
  fill(r->v.noBlockWrite, r->set.noBlockWrite, m >> 7 & 1);
  r->pinsLoaded = 1;
  return 0;
}

int loadDefaulFromPinsTopaz() {
  PINS_TOPZ_DEFAULT* r = pinsTopazDefault();
  if (!r || !needsDecode(r->pinsLoaded, acquirePinsByFlag)) return 0;
  const uint8_t* p = currentBoard->biosInfo->pinsV5;
  fill(r->v.VCOMaxS, r->set.VCOMaxS, pinTopazCalculateClkVal(p[0x24], 0));
  fill(r->v.VCOMaxV, r->set.VCOMaxV, pinTopazCalculateClkVal(p[0x25], 0));
  fill(r->v.VCOMaxP, r->set.VCOMaxP, pinTopazCalculateClkVal(p[0x26], 0));
  fill(r->v.option, r->set.option, static_cast<int32_t>(pinsDword(p, 0x30)));
  fill(r->v.option2, r->set.option2, static_cast<int32_t>(pinsDword(p, 0x34)));
  fillTopazSet(r->v.vga, r->set.vga, p, 0x38, true);
  fillTopazSet(r->v.singleHead, r->set.singleHead, p, 0x4A, true);
  fillTopazSet(r->v.dualHead, r->set.dualHead, p, 0x5C, false);
  fill(r->v.fRef, r->set.fRef, oscillator(p[0x6E] & 1));
  decodeTopazMemory(*r, pinsWord(p, 0x72));
  fill(r->v.VCOMinS, r->set.VCOMinS, pinTopazCalculateClkVal(p[0x79], 1));
  fill(r->v.VCOMinV, r->set.VCOMinV, pinTopazCalculateClkVal(p[0x7A], 1));
  fill(r->v.VCOMinP, r->set.VCOMinP, pinTopazCalculateClkVal(p[0x7B], 1));
  // Set only once all fields are filled; from here on setDefaultFromBiosPinsTopaz no longer
  // insists on values marked as set.
  r->pinsLoaded = 1;
  return 0;
}

// Decodes only the three GCLK values, which the Marble clock switch takes from the record;
// marbleFromPins reads the other version 3 fields straight from the block.
int loadDefaulFromPinsMarble() {
  PINS_DEFAULT* r = pinsDefault();
  if (!r || !needsDecode(r->pinsLoaded, acquirePinsRomOnly)) return 0;
  const uint8_t* p = currentBoard->biosInfo->pinsV3;
  fill(r->v.vga.gclk, r->set.vga.gclk, mhz(p[0x2B]));
  fill(r->v.singleHead.gclk, r->set.singleHead.gclk, mhz(p[0x2C]));
  fill(r->v.dualHead.gclk, r->set.dualHead.gclk, mhz(p[0x3C]));
  r->pinsLoaded = 1;
  return 0;
}
