/*
 * Finds how much frame-buffer memory a board has by writing marker words through the mapped window
 * and reading them back. checkMemoryQty blanks the screen and sets up the chip, then picks one of
 * two methods by the chip's generation facts. One tests fixed sizes, records each answer as a bit
 * of fbProbeState and adds up the bits; the other marks every 2 MB boundary in a single sweep.
 * currentBoard stays on the probed board afterwards.
 */
#include "vidcheck/board/memsize.h"

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

namespace {
constexpr uint32_t MARKER = 0x55AA55AA;
constexpr uint32_t MARKER_INV = 0xAA55AA55;

// Scales the first four candidates, which are 2, 4, 6 and 8 MB times this unit: 8 MB chips give 4,
// so 8, 16, 24 and 32 MB.
uint32_t unitOf(uint32_t memChipSize) {
  switch (memChipSize) {
    case 1 * MB: return 1;
    case 2 * MB: return 2;
    case 8 * MB: return 4;
    case 16 * MB: return 8;
    default: return 1;
  }
}

// The fixed candidates of the older chips; returns the size found.
uint32_t probeFixedSizes(BoardConfig& b) {
  const uint32_t unit = unitOf(b.memChipSize);
  const GeFeatures& f = *b.features;
  uint8_t& state = b.fbProbeState;
  // Changes one bit only, so a candidate that is not tested keeps the bit it had.
  auto setBit = [&](int bit, int found) { state = static_cast<uint8_t>((state & ~(1 << bit)) | (found ? 1 << bit : 0)); };
  setBit(0, checkLocation(b.fbWindow, unit * 2 * MB));
  if (!(f.fbWindowSize <= 16 * MB && b.memChipSize == 16 * MB)) setBit(1, checkLocation(b.fbWindow, unit * 4 * MB));
  if (b.memType != 0) {
    setBit(2, checkLocation(b.fbWindow, unit * 6 * MB));
    setBit(3, checkLocation(b.fbWindow, unit * 8 * MB));
  }
  // Bits 4 to 7 stand for 10, 12, 14 and 16 MB whatever the unit.
  if (f.fbWindowSize > 8 * MB)
    for (int i = 0; i < 4; ++i) setBit(4 + i, checkLocation(b.fbWindow, (10 + 2 * i) * MB));
  return unit;
}

// Counts only the unbroken run of bits from bit 0. With unit 1, state 0x1F gives 10 MB, while 0x0B
// stops at the clear bit 2 and gives 4 MB.
uint32_t sizeFromProbe(BoardConfig& b, uint32_t unit) {
  uint32_t size = unit * 2 * MB;
  if (!(b.fbProbeState & 1)) {
    reportMsg("not able to validate _%dMBYTES memory, stay at that value\n", static_cast<int>(unit));
    b.fbProbeState |= 1;
    return size;
  }
  for (int bit = 1; bit < 8 && (b.fbProbeState & (1 << bit)); ++bit) size += bit < 4 ? unit * 2 * MB : 2 * MB;
  return size;
}

}  // namespace

int checkLocation(MappedWindow w, uint32_t size) {
  uint32_t keep4 = rdD(w, size - 4);
  uint32_t keep12 = rdD(w, size - 12);
  wrD(w, size - 4, MARKER);
  // Makes the inverse pattern the last value written, so reading MARKER back is not just an echo
  // of the latest write.
  wrD(w, size - 12, MARKER_INV);
  int found = rdD(w, size - 4) == MARKER;
  if (found) {
    rdD(w, size - 64);
    // Above 8 MB the marker must not show up in the lower 8 MB as well.
    if (size > 8 * MB && rdD(w, 8 * MB - 4) == MARKER) found = 0;
  }
  wrD(w, size - 4, keep4);
  wrD(w, size - 12, keep12);
  return found;
}

// Each boundary also stores its own address. If 4 MB wraps inside an 8 MB window, the marks of 4
// and 2 MB replace those of 8 and 6 MB, whose addresses then mismatch, and the count is 4 MB. Old
// contents are not kept.
uint32_t findMemoryQteInOneShot(MappedWindow w, uint32_t maxSize) {
  const uint32_t n = maxSize / (2 * MB);
  // From the top down, so a boundary that aliases a higher one is
  // overwritten by its own marker.
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t end = maxSize - k * 2 * MB;
    wrD(w, end - 4, MARKER);
    wrD(w, end - 8, end);
    wrD(w, end - 12, MARKER_INV);
  }
  uint32_t count = 0;
  for (uint32_t p = 2 * MB; p <= maxSize; p += 2 * MB)
    if (rdD(w, p - 4) == MARKER && rdD(w, p - 8) == p) count += 2 * MB;
  return count;
}

uint32_t checkMemoryQty(int slot) {
  BoardConfig& b = boardConfigs[slot];
  const int bus = b.pciBus, dev = b.pciDevice;
  // Without memory decoding the window cannot be probed, so this returns before any register is
  // changed.
  if (!(pciReadDword(bus, dev, CFG_COMMAND) & COMMAND_MEMORY_ON)) {
    reportMsg("board can not be mappedd, so supposed _2MBYTES memory\n");
    return 2 * MB;
  }
  uint32_t option = pciReadDword(bus, dev, OPTION);
  if (isCobaltGarnet(b.chipId)) b.memType = 1;
  uint8_t seq1 = rdSeq(1);
  wrSeq(1, seq1 | SEQ1_SCREEN_OFF);
  currentBoard = &b;
  uint8_t ext3 = rdCrtcExt(3);
  wrCrtcExt(3, ext3 | CRTCEXT3_HIRES);
  if (isFlint(b.chipId)) {
    b.memType = 2;
    b.memChipSize = 1 * MB;
    pciWriteDword(bus, dev, OPTION, option & ~OPTION_INTERLEAVE);
  } else if (isBasalt(b.chipId)) {
    b.memType = 2;
    b.memChipSize = 1 * MB;
    pciWriteDword(bus, dev, OPTION, option & ~OPTION_BIT12);
  }
  uint32_t size;
  if (genFacts(b.chipId).fixedSizeProbe) {
    uint32_t unit = probeFixedSizes(b);
    wrCrtcExt(3, ext3);
    pciWriteDword(bus, dev, OPTION, option);
    size = sizeFromProbe(b, unit);
  } else {
    b.fbProbeState = 0;
    uint32_t n = findMemoryQteInOneShot(b.fbWindow, b.features->fbWindowSize);
    wrCrtcExt(3, ext3);
    if (static_cast<int32_t>(n) <= 0) {
      reportMsg("not able to validate _%dMBYTES memory, stay at that value\n", 1);
      size = 2 * MB;
    } else {
      size = n;
    }
  }
  wrSeq(1, seq1);
  return size;
}
