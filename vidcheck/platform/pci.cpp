/*
 * Reads and writes PCI configuration space through the host bridge's ports and walks the buses to
 * fill boardConfigs. pollDevices tries the access mechanisms from the highest down; for each,
 * pollDevice walks bus 0, hands supported chips to recordBoard and other devices to followBridge,
 * which calls pollDevice again for the bus behind a bridge. boardsFound is both the count and the
 * next free slot, and with boardAtZero it ends the walk at every depth. pollDevices clears neither
 * of them, so a repeated scan needs resetPci first.
 */
#include "vidcheck/platform/pci.h"

#include <bitset>
#include <cctype>

#include "platform/platform.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/msg.h"

// Selects the port protocol for every access below. pollDevices leaves it at the last mechanism it
// tried, so later accesses use the one that found the boards.
uint8_t pciMechanism = 1;
uint16_t maxDevices = 32;
uint32_t boardsFound = 0;
int32_t boardAtZero = -1;

namespace {

constexpr uint32_t kShadowBiosBridges[][2] = {{0x1011, 0x0024}, {0x8086, 0xB152}, {0x1668, 0x0100}, {0x3388, 0x0021}};

uint32_t mech1Address(int bus, int device, int function, int reg) {
  // Bus 1, device 2, function 0, register 0x10 gives 0x80011010. The low two bits of reg are
  // dropped because the address names a whole dword; pciConfig picks the byte or word through the
  // data port.
  return 0x80000000u | (bus & 0xFF) << 16 | (device & 0x1F) << 11 | (function & 7) << 8 | (reg & 0xFC);
}

// Mechanism 2: open the configuration space of one bus and function and
// return the port of the register.
uint16_t mech2Open(int bus, int device, int function, int reg) {
  plat::outByte(0xCF8, static_cast<uint8_t>(0x80 | (function & 7) << 1));
  plat::outByte(0xCFA, static_cast<uint8_t>(bus));
  // Device 2, register 0x10 gives port 0xC210. Only four bits are left for the device, which is
  // why this mechanism reaches 16 devices.
  return static_cast<uint16_t>(0xC000 | (device & 0xF) << 8 | (reg & 0xFF));
}

bool isShadowBiosBridge(uint32_t id) {
  // The table holds vendor, then device, while an ID dword has the device in its high half: the
  // first pair is compared as 0x00241011.
  for (const auto& b : kShadowBiosBridges)
    if (id == (b[1] << 16 | b[0])) return true;
  return false;
}

bool isCurrentBoard(int bus, int device) {
  // Only the current board's dwords are copied, and only once it has a pciOption to hold them.
  return currentBoard && currentBoard->pciOption && currentBoard->pciBus == bus && currentBoard->pciDevice == device;
}

}  // namespace

uint32_t pciConfig(int bus, int device, int function, int reg, char size, char direction, uint32_t value) {
  char s = static_cast<char>(std::tolower(size));
  char d = static_cast<char>(std::tolower(direction));
  // Each width has two letters, in either case: b or o for a byte, w or m for a word, d or l for a
  // dword. For the direction, w or e writes and anything else reads.
  int width = (s == 'b' || s == 'o') ? 1 : (s == 'w' || s == 'm') ? 2 : (s == 'd' || s == 'l') ? 4 : 0;
  bool write = d == 'w' || d == 'e';
  uint16_t port;
  if (pciMechanism != 2) {
    plat::outDword(0xCF8, mech1Address(bus, device, function, reg));
    // The data port carries the position inside the dword: a word at register 0x0E goes through
    // 0xCFE, a byte at 0x0F through 0xCFF.
    port = static_cast<uint16_t>(width == 4 ? 0xCFC : width == 2 ? 0xCFC + (reg & 2) : 0xCFC + (reg & 3));
  } else {
    if (device >= 16) {
      reportMsg("PCI HARD MECHANISM #2: %Xh devices max.\n", 16);
      device &= 0xF;
    }
    port = mech2Open(bus, device, function, reg);
  }
  switch (width) {
    case 1:
      if (write) plat::outByte(port, static_cast<uint8_t>(value));
      else value = plat::inByte(port);
      break;
    case 2:
      if (write) plat::outWord(port, static_cast<uint16_t>(value));
      else value = plat::inWord(port);
      break;
    case 4:
      if (write) plat::outDword(port, value);
      else value = plat::inDword(port);
      break;
    default:
      break;  // unknown size: the address is set, nothing is accessed
  }
  // A read returns what the port gave; a write returns the value passed in.
  return value;
}

uint32_t pciReadDword(int bus, int device, int reg) {
  if (pciMechanism != 2) {
    plat::outDword(0xCF8, mech1Address(bus, device, 0, reg));
    return plat::inDword(0xCFC);
  }
  uint16_t port = mech2Open(bus, device, 0, reg);
  // Under mechanism 2 the dword is moved as two words, low half first. The 0 written to 0xCF8
  // afterwards closes the configuration space, so that ports from 0xC000 up reach ordinary I/O
  // again.
  uint32_t low = plat::inWord(port);
  uint32_t high = plat::inWord(static_cast<uint16_t>(port + 2));
  plat::outByte(0xCF8, 0);
  return high << 16 | low;
}

void pciWriteDword(int bus, int device, int reg, uint32_t value) {
  if (pciMechanism != 2) {
    plat::outDword(0xCF8, mech1Address(bus, device, 0, reg));
    plat::outDword(0xCFC, value);
    return;
  }
  uint16_t port = mech2Open(bus, device, 0, reg);
  plat::outWord(port, static_cast<uint16_t>(value));
  plat::outWord(static_cast<uint16_t>(port + 2), static_cast<uint16_t>(value >> 16));
  plat::outByte(0xCF8, 0);
}

uint32_t pciReadBoard(int bus, int device, int reg) {
  uint32_t v = pciReadDword(bus, device, reg);
  if (isCurrentBoard(bus, device)) {
    // The copy is indexed by dword: register 0x30 is entry 12.
    currentBoard->pciOption->copy[(reg & 0xFC) / 4] = v;
    currentBoard->pciOption->valid[(reg & 0xFC) / 4] = 1;
  }
  return v;
}

void pciWriteBoard(int bus, int device, int reg, uint32_t value) {
  pciWriteDword(bus, device, reg, value);
  // A register need not hold exactly what was written, so the copy is marked stale instead of
  // updated; the next pciReadBoard of that register renews it.
  if (isCurrentBoard(bus, device)) currentBoard->pciOption->valid[(reg & 0xFC) / 4] = 0;
}

// Like wrConfigReg, needs currentBoard to be set.
uint32_t rdConfigReg(int reg) { return pciReadBoard(currentBoard->pciBus, currentBoard->pciDevice, reg); }
void wrConfigReg(int reg, uint32_t value) { pciWriteBoard(currentBoard->pciBus, currentBoard->pciDevice, reg, value); }

namespace {

// Buses already scanned in this pass: a bridge that leads back to one of them
// (its own bus, or a loop of bridges) would make the walk endless.
std::bitset<256> busScanned;

bool scanEnds() { return boardsFound >= MAX_BOARDS || boardAtZero >= 0; }

// A window at physical address 0 would put the board's registers and frame
// buffer over the PC's own low memory (interrupt table, shadow BIOS).
bool windowAtZero(const BoardConfig& b) {
  // The ILOAD base counts only for chips that have that window, since setPciMapping stores 0 for
  // the others.
  return b.ctrlPhys == 0 || b.fbPhys == 0 || (!genFacts(b.chipId).noIloadWindow && b.iloadPhys == 0);
}

void recordBoard(int bus, int device, uint32_t id) {
  int slot = static_cast<int>(boardsFound);
  // setGeFeatures and setPciMapping below depend on the slot's data, so the chip ID and revision
  // are stored first.
  boardConfigs[slot].chipId = id;
  uint32_t command = pciReadDword(bus, device, CFG_COMMAND);
  if (!(command & COMMAND_MEMORY_ON)) {
    uint32_t base1 = pciReadDword(bus, device, CFG_BASE0) & BASE_CTRL_MASK;
    uint32_t base2 = pciReadDword(bus, device, CFG_BASE1) & BASE_FB_MASK;
    // Memory decoding is turned on only when both bases are nonzero; otherwise the board would
    // answer at address 0.
    if (base1 && base2) {
      reportMsg("....WAIT, FORCE MAPPING\n");
      pciWriteDword(bus, device, OPTION, pciReadDword(bus, device, OPTION) & ~OPTION_BIT8);
      pciWriteDword(bus, device, CFG_COMMAND, command | COMMAND_MEMORY_ON);
    } else {
      reportMsg("ORBBASE1 & ORBBASE2 ARE AT 0, I CANOT REMAP THE BOARD,\nPRESS CRTL-C IF YOU DON'T WANT TO CRASH\n");
    }
  }
  uint32_t classRev = pciReadDword(bus, device, CFG_CLASS_REV);
  boardConfigs[slot].revision = static_cast<uint8_t>(classRev);
  setGeFeatures(slot, id, bus, device);
  setPciMapping(bus, device, slot);
  if (windowAtZero(boardConfigs[slot])) {
    boardAtZero = bus << 8 | device;  // nothing is written through its windows
    return;
  }
  setConfigStruct(slot, device, bus);
  // 255 means no VGA board yet, so the first one found with I/O decoding on keeps the index.
  // command still holds the value read before any forced mapping.
  if ((classRev & CLASS_MASK) == CLASS_VGA && (command & COMMAND_IO_ON) && sysInfo.vgaBoardIndex == 255)
    sysInfo.vgaBoardIndex = static_cast<uint8_t>(slot);
  // Counted last: a board with a window at 0 returns above and is not included in the number
  // found.
  ++boardsFound;
}

void followBridge(int bus, int device, uint32_t id) {
  uint32_t classRev = pciReadDword(bus, device, CFG_CLASS_REV);
  // In a bridge's header this register holds the bus numbers, with the secondary bus in the second
  // byte: 0x00030201 leads to bus 2.
  uint32_t busNumbers = pciReadDword(bus, device, CFG_ILOAD_BASE);
  if ((classRev >> 24) != 6) return;
  traceMsg(2, "bridge found at bus %d device %d\n", bus, device);
  if (isShadowBiosBridge(id)) sysInfo.useShadowBios = 1;
  if (scanEnds()) return;
  uint32_t secondary = (busNumbers >> 8) & 0xFF;
  if (!secondary) {
    uint32_t f1 = pciConfig(bus, device, 1, CFG_ILOAD_BASE, 'd', 'r', 0);
    secondary = (f1 >> 8) & 0xFF;
    // A function that does not exist reads as all ones, so 0xFF counts as no bus.
    if (secondary == 0xFF) secondary = 0;
  }
  if (!secondary) return;
  if (busScanned.test(secondary)) {
    traceMsg(2, "bus %d scanned already\n", secondary);
    return;
  }
  pollDevice(static_cast<int>(secondary), 0);
}

}  // namespace

uint32_t pollDevice(int bus, int device) {
  // Depth first: a bridge's whole secondary bus is numbered where it stands.
  if (bus >= 0 && bus < 256 && device == 0) busScanned.set(static_cast<size_t>(bus));
  for (; bus < 256 && device < maxDevices; ++device) {
    uint32_t id = pciReadDword(bus, device, CFG_ID);
    // All ones means that no device answers at this address.
    if (id != 0xFFFFFFFFu) {
      if (isSupportedChip(id)) recordBoard(bus, device, id);
      else followBridge(bus, device, id);
    }
    // Tested after each device, so an end reached behind a bridge also stops the walks on the
    // buses above it.
    if (scanEnds()) break;
  }
  return boardsFound;
}

void pollDevices() {
  traceMsg(1, "pollDevices()\n");
  for (int slot = 0; slot < MAX_BOARDS; ++slot) {
    boardConfigs[slot].boardType = 0;
    boardConfigs[slot].sysInfo = &sysInfo;
  }
  sysInfo.numBoards = 0;
  uint32_t found = 0;
  for (int mechanism = sysInfo.maxMechanism; mechanism >= 1; --mechanism) {
    pciMechanism = static_cast<uint8_t>(mechanism);
    maxDevices = mechanism == 2 ? 16 : 32;
    // Each mechanism walks the buses afresh; marks left by the previous pass would hide the buses
    // behind bridges.
    busScanned.reset();
    found = pollDevice(0, 0);
    if (found || boardAtZero >= 0) break;
  }
  sysInfo.numBoards = static_cast<uint8_t>(found);
  // No board is made current when one has a window at 0, as switching could touch the hardware
  // through it.
  if (boardAtZero < 0 && boardConfigs[0].boardType != 0) switchOrb(0);
}

void resetPci() {
  pciMechanism = 1;
  maxDevices = 32;
  boardsFound = 0;
  boardAtZero = -1;
  busScanned.reset();
}
