/*
 * Carries register reads and writes to the current board, either through CPU ports or through its
 * mapped windows. The VGA groups share one index-and-data routine for each direction, with special
 * handling for the attribute controller and the write-protected CRTC registers. The rest covers
 * indexed DAC access, the drawing registers, host data fed to the engine through its FIFO, a
 * bounded idle wait and the BIOS calls that set a video mode. `currentBoard` has to be set before
 * the register functions are used.
 */
#include "vidcheck/display/access.h"

#include "platform/platform.h"
#include "vidcheck/board/board.h"
#include "vidcheck/display/host_regs.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/timing.h"

namespace {

// One VGA port, through the CPU's ports or the register window.
uint8_t portIn(uint16_t port) {
  if (currentBoard->ioPortAccess == 1) return plat::inByte(port);
  return rdB(currentBoard->vgaRegs, port);
}

void portOut(uint16_t port, uint8_t value) {
  if (currentBoard->ioPortAccess == 1) plat::outByte(port, value);
  else wrB(currentBoard->vgaRegs, port, value);
}

// Accepts 4 to 9 and 13, the values VgaGroup defines.
bool validGroup(int group) { return group >= VGA_TS && group <= VGA_CRTCEXT && (group < 10 || group > 12); }

}  // namespace

uint8_t inVga(uint32_t index, uint32_t indexPort, uint32_t dataPort, int group) {
  const auto ip = static_cast<uint16_t>(indexPort), dp = static_cast<uint16_t>(dataPort);
  const auto i = static_cast<uint8_t>(index);
  if (!validGroup(group)) {
    reportMsg("invalid GROUP in inVga()\n");
    return 0xFF;
  }
  // For this group the index is itself the port number, and the two port arguments go unused.
  if (group == VGA_IO) return portIn(static_cast<uint16_t>(index));
  if (group == VGA_ATC) {
    portIn(0x3DA);  // resets the attribute flip-flop
    // Bit 5 of the attribute index keeps the display on. Registers 0 to 15 are reached with it
    // clear, which blanks the screen until 0x20 is written back; from 16 up it can stay set.
    if (i >= 16) {
      portOut(ip, i | 0x20);
      return portIn(dp);
    }
    portOut(ip, i);
    uint8_t v = portIn(dp);
    portIn(0x3DA);
    portOut(ip, 0x20);  // re-enable the screen
    portIn(dp);
    return v;
  }
  portOut(ip, i);
  return portIn(dp);
}

void outVga(uint32_t index, uint32_t indexPort, uint32_t dataPort, uint32_t value, int group) {
  const auto ip = static_cast<uint16_t>(indexPort), dp = static_cast<uint16_t>(dataPort);
  const auto i = static_cast<uint8_t>(index);
  const auto v = static_cast<uint8_t>(value);
  if (!validGroup(group)) {
    reportMsg("invalid GROUP in outVga()\n");
    return;
  }
  switch (group) {
    case VGA_IO:
      portOut(static_cast<uint16_t>(index), v);
      return;
    case VGA_ATC:
      portIn(0x3DA);
      if (i >= 16) {
        portOut(ip, i | 0x20);
        // The attribute controller takes index and data in turn at the same port, so the value
        // goes to `ip` as well.
        portOut(ip, v);
        return;
      }
      portOut(ip, i);
      portOut(ip, v);
      portIn(0x3DA);
      portIn(0x3DA);
      portOut(ip, 0x20);
      portIn(dp);
      return;
    case VGA_CRT:
      // Bit 7 of register 0x11 is the lock, and it stays clear afterwards. VGA_CRT_L takes the
      // default path and does not lift it.
      if (i < 8) {  // lift the write protection of registers 0..7 first
        portOut(ip, 0x11);
        portOut(dp, portIn(dp) & 0x7F);
      }
      [[fallthrough]];
    default:
      portOut(ip, i);
      portOut(dp, v);
  }
}

uint8_t rdSeq(uint8_t index) { return inVga(index, SEQ_INDEX, SEQ_DATA, VGA_TS); }
void wrSeq(uint8_t index, uint8_t value) { outVga(index, SEQ_INDEX, SEQ_DATA, value, VGA_TS); }
uint8_t rdCrtcExt(uint8_t index) { return inVga(index, CRTCEXT_INDEX, CRTCEXT_DATA, VGA_CRTCEXT); }
void wrCrtcExt(uint8_t index, uint8_t value) { outVga(index, CRTCEXT_INDEX, CRTCEXT_DATA, value, VGA_CRTCEXT); }

uint32_t rdHostReg(uint32_t offset) { return rdD(currentBoard->hostRegs, offset); }

void flushReadCache() { wrB(currentBoard->vgaRegs, 0x3FF, 0); }

void dummyFbWrite() { wrD(currentBoard->fbWindow, 0, 0); }

void wrDacReg(uint32_t reg, uint8_t value) {
  // Addresses from 0x3C00 up map straight into the window, so 0x3C0A is offset 0x0A. Lower values
  // are indexes, written at offset 0 before the data moves through 0x0A.
  if (reg >= 0x3C00) {
    wrB(currentBoard->dacRegs, reg - 0x3C00, value);
    return;
  }
  wrB(currentBoard->dacRegs, 0x00, static_cast<uint8_t>(reg));
  wrB(currentBoard->dacRegs, 0x0A, value);
}

uint8_t rdDacReg(uint32_t reg) {
  if (reg >= 0x3C00) return rdB(currentBoard->dacRegs, reg - 0x3C00);
  wrB(currentBoard->dacRegs, 0x00, static_cast<uint8_t>(reg));
  return rdB(currentBoard->dacRegs, 0x0A);
}

int wrEngineReg(uint32_t index, uint32_t value) {
  index &= 0xFF;
  // The two halves are not contiguous: index 0x7F lands at 0x1DFC and index 0x80 at 0x2C00.
  uint32_t offset = index < 0x80 ? 0x1C00 + 4 * index : 0x2A00 + 4 * index;
  wrD(currentBoard->ctrlWindow, offset, value);
  return 0;
}

void blitWrite(const uint32_t* source, uint32_t count, uint32_t lastIndex) {
  MappedWindow host = currentBoard->hostRegs;
  wrD(host, OPMOD, (rdD(host, OPMOD) & ~OPMOD_DMA_MODE) | OPMOD_BLIT_WRITE);
  traceMsg(2, "OPMOD %08lXh\n", opmod);
  uint32_t i = 0;
  // Sends `count` words in bursts of up to 16, each after 16 FIFO entries are free. The source
  // repeats after `lastIndex`: with 3, words 0 to 3 go out over and over.
  while (count) {
    int polls = 0;
    while ((rdD(host, FIFO_STATUS) & FIFO_FREE) < 16)
      if (++polls >= 8191) return;  // the FIFO never freed: give up, left in blit-write mode
    uint32_t burst = count < 16 ? count : 16;
    for (uint32_t k = 0; k < burst; ++k) {
      wrD(currentBoard->ctrlWindow, 0, source[i]);
      if (++i > lastIndex) i = 0;
    }
    count -= burst;
  }
  wrD(host, OPMOD, rdD(host, OPMOD) & ~OPMOD_DMA_MODE);
  traceMsg(2, "OPMOD %08lXh\n", opmod);
}

int waitEngineIdle() {
  timerStart();
  while ((rdB(currentBoard->hostRegs, STATUS_BUSY) & BUSY_ENGINE) && timerRead() < TICKS_ONE_SECOND) {
  }
  timerStop();
  // The status is read once more, so an engine that finishes just as the second runs out still
  // counts as idle. 1 means still busy.
  return (rdB(currentBoard->hostRegs, STATUS_BUSY) & BUSY_ENGINE) ? 1 : 0;
}

uint16_t callBiosInterrupt(uint8_t interrupt, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  return plat::callBiosInterrupt(interrupt, ax, bx, cx, dx);
}

void setVgaEmul(int n) {
  uint16_t al = n == 0 ? 0 : n == 1 ? 1 : 2;
  // This VGA BIOS service chooses the scan lines for the next text mode set, so setVgaBiosMode
  // calls it before setting the mode.
  callBiosInterrupt(0x10, static_cast<uint16_t>(0x1200 | al), 0x30, 0, 0);
}

void setVgaBiosMode(uint16_t mode, int emulation) {
  if (emulation == 3) {
    callBiosInterrupt(0x10, 0x4F02, mode, 0, 0);
    return;
  }
  setVgaEmul(emulation);
  callBiosInterrupt(0x10, mode, 0, 0, 0);
}
