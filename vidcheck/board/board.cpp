/*
 * Owns the table of board records and fills each one from PCI configuration space, the chip tables
 * and a memory probe. allocBoardTable must succeed first, since setConfigStruct and switchOrb
 * index the table directly. setConfigStruct allocates the buffers a record lacks, makes that
 * record current and derives clock, RAMDAC, memory size and board type in an order where later
 * steps read earlier results. A record whose type stays 0 cannot be selected by switchOrb.
 * resetBoards frees the records and returns the shared state to its initial values.
 */
#include "vidcheck/board/board.h"

#include <cstdlib>
#include <cstring>

#include "vidcheck/bios/config.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/board/memsize.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/memory/mctl.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

BoardConfig* boardConfigs = nullptr;
BoardConfig* currentBoard = nullptr;
SysInfo sysInfo;

namespace {

// The argument counts bytes, not elements: zeroed<uint32_t>(512) yields 128 dwords. The result is
// null when memory runs out, and callers only report that.
template <typename T>
T* zeroed(size_t bytes) {
  return static_cast<T*>(std::calloc(1, bytes));
}

void allocShadows(BoardConfig& b) {
  b.shadowReg = zeroed<uint32_t>(512);
  b.shadowDrawing2 = zeroed<uint32_t>(512);
  b.shadowVideoExp = zeroed<uint32_t>(84);
  b.shadowBes = zeroed<uint32_t>(196);
  b.shadowTMAP = zeroed<uint32_t>(180);
  b.pciOption = zeroed<PciOptionBlock>(sizeof(PciOptionBlock));
  if (!b.shadowReg) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> shadowReg       shadow Struct\n");
  if (!b.shadowDrawing2) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> shadowDrawing2  shadow Struct\n");
  if (!b.shadowVideoExp) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> shadowVideoExp  shadow Struct\n");
  if (!b.shadowBes) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> shadowBes       shadow Struct\n");
  if (!b.pciOption) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> pciOption       shadow Struct\n");
  if (!b.shadowTMAP) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> shadowTMAP      shadow Struct\n");
  b.originMoved = 0;
  b.savedOrigin = 0;
}

uint32_t engineClock(const BoardConfig& b) {
  const ChipRow* row = chipRow(b.chipId);
  if (!row) {
    reportMsg("unknow chipset/dac, unknow GCLK, run 52MHz\n");
    return 52000;
  }
  if (genFacts(b.chipId).builtInDac) changePllErrorGarnet(0, 0, 0.5, -1);
  // A zero in the revision 0 column means no special clock. Jasper AGP runs at 60000 kHz on
  // revision 0 and 63000 on later ones, while Marble stays at 52000 on both.
  return b.revision == 0 && row->engineKHzRevision0 ? row->engineKHzRevision0 : row->engineKHz;
}

uint8_t ramdacType(const BoardConfig& b) {
  if (!genFacts(b.chipId).wram) return DAC_BUILT_IN;
  // The write to offset 0 selects which register the read at 0x0A returns, so it has to come
  // first.
  wrB(b.dacRegs, 0x00, 0x3F);
  switch (rdB(b.dacRegs, 0x0A)) {
    case 0x26: return DAC_TVP3026_26;
    case 0x27: return DAC_TVP3026_27;
    case 0x33: return DAC_EXTERNAL_33;
    default: return DAC_EXTERNAL_UNKNOWN;
  }
}

void markMemorySizeSet(BoardConfig& b) {
  if (!b.defaultFromPins) return;
  if (usesTopazDefaults(b)) static_cast<PINS_TOPZ_DEFAULT*>(b.defaultFromPins)->set.memSize = 1;
  else static_cast<PINS_DEFAULT*>(b.defaultFromPins)->set.memSize = 1;
}

void setMemoryKind(BoardConfig& b, uint32_t option) {
  // Cobalt and Garnet must be tested first because their generation also has builtInDac set. The
  // later built-in DAC chips leave memType as it was, and an unknown chip changes neither field.
  if (isCobaltGarnet(b.chipId)) {
    b.memType = b.hardpwmsk = (option & OPTION_NO_BLOCK_WRITE) ? 0 : 1;
  } else if (genFacts(b.chipId).builtInDac) {
    b.hardpwmsk = 1;
  } else if (genFacts(b.chipId).wram) {
    b.memType = 2;
    b.hardpwmsk = 2;
  }
}

}  // namespace

void setConfigStruct(int slot, int device, int bus) {
  traceMsg(1, "setConfigStruct(%d)\n", slot);
  BoardConfig& b = boardConfigs[slot];
  uint32_t option = pciReadDword(bus, device, OPTION);
  // shadowReg stands for the whole set, so a second call for the same slot keeps its buffers.
  if (b.shadowReg) traceMsg(2, "shadows already allocated\n");
  else allocShadows(b);
  if (!b.biosInfo) {
    b.biosInfo = zeroed<BiosInfo>(sizeof(BiosInfo));
    if (!b.biosInfo) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> biosInfo shadow Struct\n");
  }
  if (b.biosInfo) b.biosInfo->status0 = 2;
  // The chip ID and revision must be stored before usesTopazDefaults chooses the size of the
  // defaults record, and before the chip tables are asked for clock and RAMDAC.
  b.chipId = pciReadDword(bus, device, CFG_ID);
  b.pciBus = static_cast<uint8_t>(bus);
  b.pciDevice = static_cast<uint8_t>(device);
  b.ioPortAccess = 0;
  // The cast keeps the low byte, where PCI puts the revision: 0x03000082 becomes 0x82.
  b.revision = static_cast<uint8_t>(pciReadDword(bus, device, CFG_CLASS_REV));
  if (!b.defaultFromPins) {
    size_t bytes = usesTopazDefaults(b) ? sizeof(PINS_TOPZ_DEFAULT) : sizeof(PINS_DEFAULT);
    b.defaultFromPins = std::calloc(1, bytes);
    if (!b.defaultFromPins) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> defaultFromPins shadow Struct\n");
  }
  if (!sysInfo.crtc2) {
    sysInfo.crtc2 = zeroed<uint32_t>(76);
    if (!sysInfo.crtc2) reportMsg("CANNOT ALLOCATE MEMORY IN calloc() ==> CRTC2 shadow struct\n");
  }
  currentBoard = &b;
  b.hiResActive = (rdCrtcExt(3) & CRTCEXT3_HIRES) ? 1 : 0;
  b.gclk = engineClock(b);
  b.dacType = ramdacType(b);
  // setConfigStructMem looks up the type and Z origin by fbSize, so the probe has to come before
  // it.
  b.fbSize = checkMemoryQty(slot);
  setConfigStructMem(slot);
  markMemorySizeSet(b);
  setMemoryKind(b, option);
  const ChipGenFacts& g = genFacts(b.chipId);
  if (g.builtInDac) setDefaultMctl();
  if (g.hasCrtcExt6) setDefaultCrtcExt6();
}

namespace {

struct SizeRow {
  uint32_t size;
  BoardType type;
  uint32_t zOrigin;
};

// Fixed-size lists of the oldest chips: a size outside them leaves the board
// unusable (type 0).
constexpr SizeRow kBasaltSizes[] = {
    {2 * MB, BOARD_BASALT_2, 1 * MB}, {4 * MB, BOARD_BASALT_4, 2 * MB}, {8 * MB, BOARD_BASALT_8, 4 * MB}};
// 6 MB shares the type and Z origin of 4 MB, so such a board is also named ORB-COB/4.
constexpr SizeRow kCobaltSizes[] = {{1 * MB, BOARD_COBALT_1, 512 * 1024},
                                    {2 * MB, BOARD_COBALT_2, 1 * MB},
                                    {4 * MB, BOARD_COBALT_4, 2 * MB},
                                    {6 * MB, BOARD_COBALT_4, 2 * MB},
                                    {8 * MB, BOARD_COBALT_8, 4 * MB}};

// Only exact sizes match. On a miss the origins keep their old values, unlike the two rules below,
// which fall back to a Z origin of 1 MB.
template <size_t N>
bool fromList(BoardConfig& b, const SizeRow (&rows)[N]) {
  for (const SizeRow& row : rows)
    if (b.fbSize == row.size) {
      b.boardType = row.type;
      b.zOrigin = row.zOrigin;
      b.iOrigin = 0;
      return true;
    }
  return false;
}

// Flint, Jasper and Marble share one size rule.
bool evenSizes(BoardConfig& b) {
  b.iOrigin = 0;
  const uint32_t s = b.fbSize;
  // 10 MB puts Z at 5 MB, while 12, 14 and 16 MB all put it at 8 MB. 6 MB is in neither list and
  // is refused.
  if (s == 2 * MB || s == 4 * MB || s == 8 * MB || s == 10 * MB) {
    b.zOrigin = s / 2;
  } else if (s == 12 * MB || s == 14 * MB || s == 16 * MB) {
    b.zOrigin = 8 * MB;
  } else {
    b.zOrigin = 1 * MB;
    return false;
  }
  return true;
}

// Quartz and Topaz.
bool sizesUpTo32(BoardConfig& b) {
  b.iOrigin = 0;
  // 10 MB gives 5 MB, 16 and 32 MB both give 8 MB, and 64 MB gives 1 MB and a refusal.
  if (b.fbSize <= 10 * MB) b.zOrigin = b.fbSize / 2;
  else if (b.fbSize <= 32 * MB) b.zOrigin = 8 * MB;
  else b.zOrigin = 1 * MB;
  return b.fbSize <= 32 * MB;
}

bool sizeKnown(BoardConfig& b, SizeRule rule) {
  switch (rule) {
    case SIZES_BASALT: return fromList(b, kBasaltSizes);
    case SIZES_COBALT: return fromList(b, kCobaltSizes);
    case SIZES_EVEN: return evenSizes(b);
    case SIZES_UP_TO_32: return sizesUpTo32(b);
  }
  return false;
}

}  // namespace

void setConfigStructMem(int slot) {
  BoardConfig& b = boardConfigs[slot];
  b.boardType = BOARD_NONE;
  if (const ChipRow* row = chipRow(b.chipId)) {
    if (!sizeKnown(b, row->sizes)) reportMsg(row->badSizeMessage, static_cast<long>(b.fbSize));
    // A type fixed by the row replaces the one from the size list: a 4 MB Garnet first gets
    // BOARD_COBALT_4, then BOARD_GARNET_AGP. It is also set after a refused size, so only chips
    // without a fixed type end up with type 0 that way.
    if (row->boardType != BOARD_NONE) b.boardType = row->boardType;
  } else {
    b.zOrigin = 1 * MB;
    b.iOrigin = 0;
    reportMsg("INTERNAL ERROR: setConfigStructMem() unknow PCI device\n");
  }
  std::strncpy(b.name, boardNames[b.boardType], sizeof b.name - 1);
  b.name[sizeof b.name - 1] = '\0';
}

int switchOrb(int slot) {
  traceMsg(1, "switchOrb( %d )\n", slot);
  // The range test guards the table access after it. On failure the current board stays selected.
  if (slot >= 0 && slot < MAX_BOARDS && boardConfigs[slot].boardType != 0) {
    sysInfo.currentIndex = static_cast<uint8_t>(slot);
    currentBoard = &boardConfigs[slot];
    switchPciMapping(currentBoard->pciBus, currentBoard->pciDevice, slot);
    if (currentBoard->dacType == DAC_BUILT_IN) setFref(0);
    return 0;
  }
  reportMsg("\nERROR: no ORB found at index %d\n", slot);
  return -1;
}

bool allocBoardTable() {
  // Zeroed records matter: type 0 marks an empty slot, and null pointers tell setConfigStruct what
  // it still has to allocate.
  boardConfigs = static_cast<BoardConfig*>(std::calloc(MAX_BOARDS, sizeof(BoardConfig)));
  currentBoard = boardConfigs;
  return boardConfigs != nullptr;
}

void resetBoards() {
  if (boardConfigs) {
    for (int i = 0; i < MAX_BOARDS; ++i) {
      BoardConfig& b = boardConfigs[i];
      for (void* p : {static_cast<void*>(b.features), static_cast<void*>(b.shadowReg),
                      static_cast<void*>(b.shadowDrawing2), static_cast<void*>(b.shadowVideoExp),
                      static_cast<void*>(b.shadowBes), static_cast<void*>(b.shadowTMAP),
                      static_cast<void*>(b.biosInfo), b.defaultFromPins, static_cast<void*>(b.pciOption)})
        std::free(p);
    }
    std::free(boardConfigs);
  }
  // This must come before sysInfo is reset, which would lose the pointer.
  std::free(sysInfo.crtc2);
  boardConfigs = currentBoard = nullptr;
  sysInfo = SysInfo{};
}
