/*
 * Reaches physical ranges through windows made of a selector and an offset, and fills each board's
 * windows and physical bases from its PCI base registers. map either uses low memory directly or
 * goes through getorbsel and setorbsel, and unmap undoes both cases. initMapping gives all slots
 * the same starting windows; setPciMapping later replaces them for a board the scan has found, and
 * needs that slot's chipId and features filled in first. mapBios and unmapBios work on
 * currentBoard, which must be set.
 */
#include "vidcheck/platform/mapping.h"

#include "platform/platform.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

namespace {
// Below one megabyte the program reaches physical memory directly.
constexpr uint16_t kDataSelector = plat::kLowMemory;
constexpr uint32_t kOneMegabyte = 0x100000;
}  // namespace

MappedWindow map(uint32_t physical, uint32_t size) {
  // The last byte decides: 0xC0000 with size 0x8000 ends at 0xC7FFF, so the result is the
  // low-memory selector with offset 0xC0000. A higher range gets a handle of its own and offset 0.
  if (physical + size - 1 < kOneMegabyte) return {kDataSelector, physical};
  return setorbsel(getorbsel(), physical, size);
}

uint16_t getorbsel() {
  uint16_t selector = plat::allocHandle();
  if (!selector) reportMsg("BIG ERROR, FAIL to getorbsel()....crash\n");
  return selector;
}

MappedWindow setorbsel(uint16_t selector, uint32_t physical, uint32_t size) {
  // Kept for the message below, because a failed mapping sets selector to 0.
  uint16_t given = selector;
  if (!selector || plat::mapPhysical(selector, physical, size) != 0) selector = 0;
  if (!selector) {
    reportMsg("FAIL to setorbsel(selector=%ld, base=%08lXh, size=%ld)...will crash\n", static_cast<long>(given),
              static_cast<unsigned long>(physical), static_cast<long>(size));
    return {0, 0};
  }
  traceMsg(3, "setorbsel(%d) base %08lXh\n", selector, physical);
  return {selector, 0};
}

uint32_t vtop(uint16_t selector) {
  uint32_t base = plat::physicalBase(selector);
  if (!base) reportMsg("ERROR vtop(): not able to find linear address");
  return base;
}

int freeOrbSel(uint16_t selector) {
  // Releasing the handle releases its physical mapping and the handle itself.
  int failed = plat::freeHandle(selector);
  if (failed) reportMsg("ERROR freeOrbSel(): not able to free linear table\n");
  return failed;
}

uint8_t unmap(MappedWindow window) {
  // map allocated no handle for a low-memory window, so there is none to free.
  if (window.selector == kDataSelector) return 0;
  return freeOrbSel(window.selector) ? 0xFF : 0;
}

void initMapping() {
  traceMsg(1, "initMapping()");
  MappedWindow graphics = map(0xA0000, 0x10000);
  map(0xB8000, 0x4000);
  map(0xB0000, 0x8000);
  BoardConfig& b = boardConfigs[0];
  b.ctrlWindow = map(kOneMegabyte, 0x8000);
  b.fbWindow = map(kOneMegabyte, 0x8000);
  b.iloadWindow = map(kOneMegabyte, 0x8000);
  b.hostRegs = b.engineRegs = b.vgaRegs = b.dacRegs = graphics;
  b.biosWindow = map(0xC0000, 0x8000);
  // The slots share slot 0's handles from here on, so freeing one through any slot would take the
  // window from the others too.
  for (int slot = 1; slot < MAX_BOARDS; ++slot) {
    BoardConfig& o = boardConfigs[slot];
    o.ctrlWindow = b.ctrlWindow;
    o.fbWindow = b.fbWindow;
    o.iloadWindow = b.iloadWindow;
    o.hostRegs = b.hostRegs;
    o.engineRegs = b.engineRegs;
    o.vgaRegs = b.vgaRegs;
    o.dacRegs = b.dacRegs;
    o.biosWindow = b.biosWindow;
  }
}

namespace {
// Steps shared by the first mapping and the refresh at a board switch.
void readBases(int bus, int device, BoardConfig& b, bool mapWindows) {
  uint32_t command = pciReadDword(bus, device, CFG_COMMAND);
  pciReadDword(bus, device, CFG_CLASS_REV);
  if (!(command & COMMAND_MEMORY_ON)) reportMsg("Display: BOARD FOUND, BUT NOT MAPPED\n");
  const GeFeatures& f = *b.features;
  // Which base register holds which range depends on the chip, so b.features must be set before
  // this runs.
  b.ctrlPhys = pciReadDword(bus, device, static_cast<int>(f.ctrlBarReg)) & BASE_CTRL_MASK;
  if (mapWindows) {
    b.ctrlWindow = map(b.ctrlPhys, 0x4000);
    b.hostRegs = b.ctrlWindow + 0x1E00;
    b.engineRegs = b.ctrlWindow + 0x1C00;
    b.vgaRegs = b.ctrlWindow + 0x1C00;
    b.dacRegs = b.ctrlWindow + 0x3C00;
  }
  b.fbPhys = pciReadDword(bus, device, static_cast<int>(f.fbBarReg)) & BASE_FB_MASK;
  if (mapWindows) b.fbWindow = map(b.fbPhys, f.fbWindowSize);
  uint32_t rom = pciReadDword(bus, device, CFG_ROM_BASE) & ~ROM_DECODE_ON;
  // With a ROM base of 0 there is nothing to map, and biosWindow keeps its earlier window.
  if (rom && mapWindows) b.biosWindow = map(rom, f.romSize);
  b.romPhys = rom;
}
}  // namespace

void setPciMapping(int bus, int device, int slot) {
  traceMsg(1, "setPciMapping(%d, %d, %d)\n", bus, device, slot);
  BoardConfig& b = boardConfigs[slot];
  readBases(bus, device, b, true);
  if (genFacts(b.chipId).noIloadWindow) {
    b.iloadPhys = 0;
    return;
  }
  b.iloadPhys = pciReadDword(bus, device, CFG_ILOAD_BASE) & BASE_FB_MASK;
  b.iloadWindow = map(b.iloadPhys, 0x800000);
}

// Rereads the physical bases but keeps the windows, so a board switch allocates no handles.
void switchPciMapping(int bus, int device, int slot) { readBases(bus, device, boardConfigs[slot], false); }

void mapBios() {
  BoardConfig& b = *currentBoard;
  uint32_t rom = rdConfigReg(CFG_ROM_BASE);
  uint32_t option = rdConfigReg(OPTION);
  wrConfigReg(OPTION, option | OPTION_BIOS_ON);
  rom &= ~ROM_DECODE_ON;
  // The ROM is decoded at the frame buffer's base. If the register already holds that base, the
  // window is left as it is.
  if (rom != b.fbPhys) {
    rom = b.fbPhys;
    b.romPhys = b.fbPhys;
    unmap(b.biosWindow);
    b.biosWindow = map(b.fbPhys, b.features->romSize);
  }
  wrConfigReg(CFG_ROM_BASE, rom | ROM_DECODE_ON);
}

void unmapBios() {
  // Only the decode bit is cleared; the base stays in the register for the next mapBios.
  wrConfigReg(CFG_ROM_BASE, rdConfigReg(CFG_ROM_BASE) & ~ROM_DECODE_ON);
}
