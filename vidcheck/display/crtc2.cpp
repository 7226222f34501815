/*
 * Reads and writes the second controller's registers through a saved copy, going to the hardware
 * on a read just for the registers that change by themselves; without the copy, reads give 0 and
 * writes do nothing.
 */
#include "vidcheck/display/crtc2.h"

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"

namespace {

constexpr uint32_t FIRST = 0x3C10, LAST = 0x3C58;

// Registers the hardware changes by itself are always read from it.
bool liveRegister(uint32_t reg) { return reg == 0x3C10 || reg == 0x3C44 || reg == 0x3C48 || reg == 0x3C4C; }
bool inBlock(uint32_t reg) { return reg >= FIRST && reg <= LAST && (reg & 3) == 0; }
uint32_t& copyOf(uint32_t reg) { return sysInfo.crtc2[(reg - FIRST) / 4]; }

}  // namespace

uint32_t rdCrtc2Reg(uint32_t reg) {
  if (!inBlock(reg) || !sysInfo.crtc2) return 0;
  if (liveRegister(reg)) copyOf(reg) = rdD(currentBoard->ctrlWindow, reg);
  return copyOf(reg);
}

void wrCrtc2Reg(uint32_t reg, uint32_t value) {
  if (!inBlock(reg) || !sysInfo.crtc2) return;
  copyOf(reg) = value;
  wrD(currentBoard->ctrlWindow, reg, value);
}

void setCrtc2Enable(int enable, int second) {
  uint32_t c = rdCrtc2Reg(FIRST);
  if (enable) {
    c = (c | 1u) & ~8u;
  } else if (isQuartz(currentBoard->chipId) && currentBoard->revision == 0) {
    c = (c & ~1u & ~8u) | 6u;
  } else {
    c = (c & ~1u) | 8u;
  }
  wrCrtc2Reg(FIRST, c);
  // Bit 25 is written low before the last write may raise it, so it rises afresh even if it was
  // already set.
  c &= ~(1u << 25);
  wrCrtc2Reg(FIRST, c);
  if (enable && (second & 1)) c |= 1u << 25;
  wrCrtc2Reg(FIRST, c);
}
