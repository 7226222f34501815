#include "vidcheck/memory/init.h"

#include "vidcheck/bios/pins.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/crtc2.h"
#include "vidcheck/display/host_regs.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/engine/draw.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/platform/timing.h"

namespace {

constexpr uint32_t JEDECRST = 1u << 14, MEMRESET = 1u << 15;

BoardConfig& board() { return *currentBoard; }
void host(uint32_t offset, uint32_t v) { wrD(board().hostRegs, offset, v); }

// Unlike blank(), this also clears SEQ1_BIT3.
void screenOff() { wrSeq(1, static_cast<uint8_t>((rdSeq(1) | SEQ1_SCREEN_OFF) & ~SEQ1_BIT3)); }
void blank() { wrSeq(1, rdSeq(1) | SEQ1_SCREEN_OFF); }
void screenOn() { wrSeq(1, rdSeq(1) & ~SEQ1_SCREEN_OFF); }
void startSequencer() { wrSeq(0, rdSeq(0) | SEQ0_RUN); }

// A bit given in both arguments ends up cleared. The other MACCESS fields come from the shadow and
// are preserved.
void maccess(uint32_t set, uint32_t clear) {
  uint32_t& m = shadowOf(MACCESS);
  m = (m | set) & ~clear;
  writeShadow(MACCESS);
}

// The refresh field of OPTION: 4 bits at 16 on the oldest chips, 6 bits at 15
// on the later ones.
struct RefreshField {
  uint32_t shift, max;
};
RefreshField refreshField() {
  if (genFacts(board().chipId).refresh4Bits) return {OPTION_RFHCNT4_SHIFT, OPTION_RFHCNT4_MAX};
  return {OPTION_RFHCNT6_SHIFT, OPTION_RFHCNT6_MAX};
}

// A count that is negative or too large for the field becomes the maximum, while 0 is stored as 0;
// initSgram relies on that to zero the field during its reset steps.
uint32_t withRefresh(uint32_t option, int32_t count) {
  const RefreshField f = refreshField();
  uint32_t value = count < 0 || static_cast<uint32_t>(count) > f.max ? f.max : static_cast<uint32_t>(count);
  return (option & ~(f.max << f.shift)) | value << f.shift;
}

void softReset() {
  host(SOFT_RESET, 1);
  delayMs(1);
  host(SOFT_RESET, 0);
  delayMs(1);
}

void clearOpmod() {
  const MappedWindow h = board().hostRegs;
  wrB(h, OPMOD, rdB(h, OPMOD) & ~OPMOD_DMA_MODE);
  wrB(h, OPMOD + 1, rdB(h, OPMOD + 1) & ~0x03);
  wrB(h, OPMOD + 2, rdB(h, OPMOD + 2) & ~0x03);
}

void interruptsOff() {
  host(INT_ENABLE, 0);
  host(INT_CLEAR, 0xFFFFFFFF);
}

// The engine reset shared by the SGRAM and DDR sequences, steps 1 to 3;
// `between` runs between the read and the write of CRTCEXT3.
template <typename F>
void tailStart(F between) {
  uint8_t ext3 = rdCrtcExt(3);
  // Called in two halves: `between` does its reading here, before CRTCEXT3 changes, and the
  // function it returns does the writing afterwards.
  auto rest = between();
  wrCrtcExt(3, ext3 & ~CRTCEXT3_VIDDELAY);
  rest();
  board().ioPortAccess = 0;
  board().hiResActive = 1;
  blank();
  softReset();
}

void tailEnd(uint32_t waitAfterMctl) {
  // Sends the timing again after the soft reset, from the shadow, which must already hold the
  // wanted value.
  writeShadow(MCTLWTST);
  delayMs(waitAfterMctl);
  clearOpmod();
  startSequencer();
  screenOn();
}

// Draws a solid 10 x 10 rectangle at the origin under a partial plane mask. Only the plane mask is
// put back; clip, raster operation and access type stay as set here.
void warmUpEngine() {
  geSetPlnwt(0xFEFEFEFE);
  geSetClip(0, 0, 0, 0);
  geSetBop(0xC);
  geSetAtype(0);
  drawTrap(1, 0, 0, 0, 0, 10, 10, 0, 0, 0, 10);
  geSetPlnwt(0xFFFFFFFF);
}

}  // namespace

// The division truncates before 1 is taken off: a gclk of 143000 gives 37 - 1 = 36. A gclk of 0
// gives -1, which the users of the count replace by the field maximum. The product has to fit in
// 32 signed bits, so gclk may not exceed 6468324.
int32_t refreshCount() { return static_cast<int32_t>(board().gclk) * 332 / 1280000 - 1; }

void initSgram() {
  traceMsg(1, "initSgram()\n");
  BoardConfig& b = board();
  const bool cobalt = isCobaltGarnet(b.chipId);
  screenOff();
  uint32_t option = rdConfigReg(OPTION);
  if (cobalt) {
    option &= ~OPTION_INTERLEAVE;
    if (option & OPTION_NO_BLOCK_WRITE) option &= ~OPTION_HARDPWMSK;
    else option |= OPTION_BITS_9_11 | OPTION_HARDPWMSK;
  } else if (isJasper(b.chipId)) {
    option &= ~OPTION_BIT13;
  }
  wrConfigReg(OPTION, option);
  delayMs(2);
  writeMctlwtst(b.mctlwtst);
  delayMs(2);
  // The refresh count is held at 0 while the reset bits are switched, and the real count follows
  // once they have been stepped through.
  wrConfigReg(OPTION, withRefresh(rdConfigReg(OPTION), 0));
  delayMs(2);
  // Cobalt and Garnet raise MEMRESET, then both bits, then drop both. The other chips start with
  // both and end with JEDECRST still set.
  if (cobalt) maccess(MEMRESET, JEDECRST);
  else maccess(MEMRESET | JEDECRST, 0);
  delayMs(2);
  if (cobalt) maccess(MEMRESET | JEDECRST, 0);
  else maccess(JEDECRST, MEMRESET);
  delayMs(2);
  wrConfigReg(OPTION, withRefresh(rdConfigReg(OPTION), refreshCount()));
  if (cobalt) maccess(0, MEMRESET | JEDECRST);
  delayMs(2);
  tailStart([] {
    uint32_t v = rdConfigReg(OPTION);
    return [v] { wrConfigReg(OPTION, v); };
  });
  tailEnd(2);
  writeVidPar(0);
  setOrigin(b.iOrigin, b.zOrigin);
  if (cobalt || isJasper(b.chipId)) setClockFreq(static_cast<int32_t>(b.gclk), 3, 0);
  interruptsOff();
  if (isMarble(b.chipId) && b.hardpwmsk == 1) warmUpEngine();
}

void initWram() {
  traceMsg(1, "initWram()\n");
  BoardConfig& b = board();
  uint8_t ext3 = rdCrtcExt(3);
  uint32_t option = rdConfigReg(OPTION);
  // The delay code depends on the memory size: 1 for 2 MB, 0 for 4 MB and 2 for any other size.
  const uint8_t viddelay = b.fbSize == 2 * MB ? 1 : b.fbSize == 4 * MB ? 0 : 2;
  ext3 = static_cast<uint8_t>((ext3 & ~CRTCEXT3_VIDDELAY) | viddelay << 3);
  option &= ~(OPTION_WRAM_BIT20 | OPTION_WRAM_BIT31 | OPTION_INTERLEAVE);
  option |= (b.interleave & 3u) << OPTION_INTERLEAVE_SHIFT | OPTION_WRAM_BIT21;
  wrCrtcExt(3, ext3);
  wrConfigReg(OPTION, option);
  b.ioPortAccess = 0;
  b.hiResActive = 1;
  screenOff();
  const int32_t count = refreshCount();
  // Here a count of 0 also becomes the maximum, unlike in withRefresh. The range test uses the
  // whole count, since masking alone would turn 36 into 4 instead of 15.
  uint32_t field = static_cast<uint32_t>(count) & OPTION_RFHCNT4_MAX;
  if (field == 0 || count < 0 || count > static_cast<int32_t>(OPTION_RFHCNT4_MAX)) field = OPTION_RFHCNT4_MAX;
  option = (option & ~(OPTION_RFHCNT4_MAX << OPTION_RFHCNT4_SHIFT)) | field << OPTION_RFHCNT4_SHIFT;
  wrConfigReg(OPTION, option);
  softReset();
  clearOpmod();
  startSequencer();
  screenOn();
  if (isBasalt(b.chipId)) {
    // A short pulse of MEMRESET, given after the engine is running again.
    maccess(MEMRESET, 0);
    maccess(0, MEMRESET);
  }
  delayMs(1);
  setDacForMode();
  writeVidPar(0);
  setOrigin(b.iOrigin, b.zOrigin);
  setClockFreq(static_cast<int32_t>(b.gclk), 3, 0);
  interruptsOff();
}

void initDdram() {
  traceMsg(1, "initDdram()\n");
  BoardConfig& b = board();
  // Memory that is already up is taken down first. setPowerMode records the down state, so at most
  // one of these two lines acts.
  if (sysInfo.powerMode == POWER_UP_FROM_EXTERN) setPowerMode(POWER_DOWN_FROM_EXTERN);
  if (sysInfo.powerMode == POWER_UP_FROM_SETHIRES) setPowerMode(POWER_DOWN_FROM_SETHIRES);
  const PINS_TOPZ_DEFAULT& d = *pinsTopazDefault();
  // Clock states other than VGA and dual head use the single-head set.
  const TopazClockSetT<int32_t>& set =
      d.clockState == CLOCK_VGA ? d.v.vga : d.clockState == CLOCK_DUAL_HEAD ? d.v.dualHead : d.v.singleHead;
  const uint32_t option = rdConfigReg(OPTION);
  rdConfigReg(OPTION2);
  rdConfigReg(MEMMISC);
  wrConfigReg(OPTION2, static_cast<uint32_t>(d.v.option2));
  b.mctlwtst = static_cast<uint32_t>(set.mctlwtst);
  writeMctlwtst(b.mctlwtst);
  const uint32_t memmisc = static_cast<uint32_t>(set.memmisc);
  // The memory clock stays off while MEMRDBK and JEDECRST are set up, and is switched on by the
  // second MEMMISC write below.
  wrConfigReg(MEMMISC, memmisc & ~MEMMISC_CLOCK_ON);
  host(MEMRDBK, static_cast<uint32_t>(set.memrdbk));
  if (d.v.ddr == 0 && d.v.emrsReg == 0) maccess(0, JEDECRST);
  else maccess(JEDECRST, 0);
  wrConfigReg(MEMMISC, memmisc | MEMMISC_CLOCK_ON);
  if (d.v.emrsReg == 0) maccess(0, JEDECRST);
  delayMs(2);
  maccess(MEMRESET, 0);
  maccess(0, MEMRESET);
  delayMs(2);
  if (d.v.mctlwtstGeOnly == 0) {
    // Translates the low three bits of the timing word for the engine's register: 2 becomes 5 and
    // 6 becomes 2. b.mctlwtst keeps the untranslated value, so a later run translates from the
    // same start.
    static const uint32_t kCas[8] = {0, 0, 5, 6, 7, 0, 2, 3};
    writeMctlwtst((shadowOf(MCTLWTST) & ~7u) | kCas[b.mctlwtst & 7]);
  }
  // OPTION comes last and takes everything but bit 8 from the board data; bit 8 keeps the state
  // read at the start. This also replaces the refresh field that powerDownDDRMemory zeroed.
  wrConfigReg(OPTION, (option & OPTION_BIT8) | (static_cast<uint32_t>(d.v.option) & ~OPTION_BIT8));
}

// The engine is reset and restarted before initDdram loads the memory settings, so tailEnd still
// sends the previous MCTLWTST shadow.
void powerUpMemory() {
  traceMsg(1, "powerUpMemory()\n");
  BoardConfig& b = board();
  tailStart([] { return [] {}; });
  tailEnd(0);
  writeVidPar(0);
  initDdram();
  sysInfo.powerMode = POWER_UP_FROM_SETHIRES;
  setOrigin(b.iOrigin, b.zOrigin);
  interruptsOff();
}

// Both display outputs are stopped before refresh and then the memory clock go off. DRAM loses its
// contents without refresh, so the frame buffer has to be redrawn after power-up.
void powerDownDDRMemory() {
  traceMsg(1, "powerDownDDRMemory()\n");
  screenOff();
  setCrtc2Enable(0, 0);
  wrConfigReg(OPTION, rdConfigReg(OPTION) & ~(OPTION_RFHCNT6_MAX << OPTION_RFHCNT6_SHIFT));
  uint32_t memmisc = rdConfigReg(MEMMISC);
  if (memmisc & MEMMISC_CLOCK_ON) wrConfigReg(MEMMISC, memmisc & ~MEMMISC_CLOCK_ON);
}

// An unknown mode is returned without being recorded. Otherwise the mode is stored after the
// sequence has run and replaces what powerUpMemory stored itself.
int setPowerMode(int mode) {
  traceMsg(1, "setPowerMode(%d)\n", mode);
  switch (mode) {
    case POWER_DOWN_FROM_EXTERN:
    case POWER_DOWN_FROM_SETHIRES: powerDownDDRMemory(); break;
    case POWER_UP_FROM_EXTERN:
    case POWER_UP_FROM_SETHIRES: powerUpMemory(); break;
    case 4: initDdram(); break;
    default: reportMsg("Mode not supported!! :%d\n", mode); return mode;
  }
  sysInfo.powerMode = static_cast<uint8_t>(mode);
  return mode;
}
