/*
 * Moves the current board between its own high-resolution mode and VGA. switchMode first runs the
 * steps common to both directions, which set the output routing and power the board down where it
 * has power modes, then hands over to toHiRes or toVga; a mode that is neither stops after the
 * common steps. lastSwitchMode keeps a repeated request from redoing the work until resetMode
 * clears it. The DAC set-up follows hiResActive in the board's configuration, so that flag has to
 * be right before setDacForMode runs.
 */
#include "vidcheck/display/mode.h"

#include "vidcheck/bios/config.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/crtc2.h"
#include "vidcheck/display/dac.h"
#include "vidcheck/display/dac_regs.h"
#include "vidcheck/display/host_regs.h"
#include "vidcheck/display/tvp3026.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/memory/init.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

int lastSwitchMode = MODE_NONE;

namespace {

void commonSteps() {
  const GeFeatures& f = features();
  if (f.hasCrtc2) {
    crtcDacSelect(0, 1);
    setCrtc2Enable(0, 0);
  }
  if (f.hasDac2) crtcDacSelect(1, 1);
  if (f.hasThirdOutput) crtcDacSelect(2, 0);
  // The matching power-up is the first choice in toHiRes, so boards with power modes go down and
  // up again on the way to high resolution.
  if (f.hasPowerModes) setPowerMode(POWER_DOWN_FROM_SETHIRES);
  applyPinsDefaults();
}

void toHiRes() {
  BoardConfig& b = *currentBoard;
  if (features().hasPowerModes) setPowerMode(POWER_UP_FROM_SETHIRES);
  else if (b.dacType == DAC_BUILT_IN) initSgram();
  else if (genFacts(b.chipId).wram) initWram();
  else reportMsg("switchMode(HI_RES): unknow device, canot switch in Hi-Res\n");
}

// OPTION as VGA needs it, by generation; false for a Jasper with a memory
// type it cannot have.
bool vgaOption(uint32_t& option) {
  const BoardConfig& b = *currentBoard;
  const uint32_t id = b.chipId;
  if (isBasalt(id)) {
    option &= ~OPTION_BIT12;
  } else if (isFlint(id)) {
    option &= ~OPTION_INTERLEAVE;
  } else if (isCobaltGarnet(id)) {
    option &= ~OPTION_INTERLEAVE;
    if (option & OPTION_NO_BLOCK_WRITE) option &= ~OPTION_BITS_9_11;
  } else if (isJasper(id)) {
    if (b.memType == 3) option &= ~OPTION_CHIP_SIZE;
    else if (b.memType == 0 || b.memType == 4) option |= OPTION_CHIP_SIZE;
    else {
      reportMsg("ERROR: Bad memory type for JASPER board\n");
      return false;
    }
    option &= ~OPTION_BIT13;
  } else if (!isMarble(id) && !isQuartz(id)) {
    // An unknown chip is reported but the result stays true, so toVga writes OPTION back as it was
    // read.
    reportMsg("switchMode(VGA): unknow device, canot switch in VGA\n");
  }
  return true;
}

int toVga() {
  BoardConfig& b = *currentBoard;
  // A board other than the VGA one ends here with success: the common steps have run, but it gets
  // no VGA set-up.
  if (sysInfo.currentIndex != sysInfo.vgaBoardIndex) return 0;
  const uint8_t seq1 = rdSeq(1);
  // The screen is off while CRTCEXT3 leaves the board's own mode; writing seq1 back restores the
  // former state.
  wrSeq(1, seq1 | SEQ1_SCREEN_OFF);
  wrCrtcExt(3, rdCrtcExt(3) & ~CRTCEXT3_HIRES);
  wrSeq(1, seq1);
  uint32_t option = rdConfigReg(OPTION);
  if (!vgaOption(option)) return -1;
  wrConfigReg(OPTION, option);
  b.ioPortAccess = 0;
  // Must be 0 before setDacForMode below, which picks the VGA set-up from it.
  b.hiResActive = 0;
  applyPinsDefaults();
  if (features().hasPowerModes) setPowerMode(4);
  wrD(b.hostRegs, INT_CLEAR, 0xFFFFFFFF);
  wrDacReg(DAC_INDEX, 0xFF);
  wrDacReg(DAC_DATA, 0x00);
  setDacForMode();
  // The sequencer is held in reset through the window, whatever the access
  // path; the video BIOS restarts it with the text mode.
  wrB(b.vgaRegs, SEQ_INDEX, 0);
  wrB(b.vgaRegs, SEQ_DATA, 0);
  setVgaBiosMode(3, 2);
  return 0;
}

}  // namespace

int switchMode(int mode) {
  traceMsg(1, "switchMode(%d)\n", mode);
  // MODE_VGA is exempt, so asking for VGA twice goes through the full set-up again.
  if (mode == lastSwitchMode && mode != MODE_VGA) return 0;
  lastSwitchMode = mode;
  commonSteps();
  if (mode == MODE_HI_RES) {
    toHiRes();
    return 0;
  }
  if (mode == MODE_VGA) return toVga();
  return 0;
}

int setHiRes() { return switchMode(MODE_HI_RES); }
int setVga() { return switchMode(MODE_VGA); }

int setDacForMode() {
  // Values of hiResActive other than 1 count as VGA.
  const int vga = currentBoard->hiResActive == 1 ? 0 : 1;
  if (currentBoard->dacType == DAC_BUILT_IN) setIntegratedDacMode(vga);
  else initTVP3026(vga);
  return 0;
}

void resetMode() { lastSwitchMode = MODE_NONE; }
