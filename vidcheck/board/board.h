// Board configuration records, the shared system record, and the switch
// between boards.
#pragma once

#include <cstdint>

#include "vidcheck/board/features.h"
#include "vidcheck/platform/window.h"

struct BiosInfo;
struct SysInfo;

// RAMDAC kinds (dacType): an external RAMDAC by its
// identification byte (0x26, 0x27, 0x33 or another), or the DAC built into
// the chip.
enum DacKind : uint8_t {
  DAC_EXTERNAL_UNKNOWN = 1,
  DAC_TVP3026_26 = 9,
  DAC_TVP3026_27 = 10,
  DAC_BUILT_IN = 11,
  DAC_EXTERNAL_33 = 12,
  DAC_KIND_13 = 13,  // no chip of the family reports it; its CRC bytes come bit-reversed
};

enum { NONE_INTERLEAVE = 0, INTERLEAVE = 1, DUAL_INTERLEAVE = 2 };

// Copies of configuration dwords 0x00..0xFC with their valid flags.
struct PciOptionBlock {
  uint16_t valid[64];
  uint32_t copy[64];
};

struct BoardConfig {
  char name[20];
  int16_t boardType;  // BoardType (chips.h)
  uint32_t chipId;
  uint32_t gclk;
  uint8_t dacType;  // DacKind
  uint32_t fbSize;
  uint8_t fbProbeState;
  uint8_t hardpwmsk;
  uint8_t memType;
  uint32_t memChipSize;
  uint32_t pitch;
  uint32_t xRes, yRes, pw;
  uint8_t interleave;
  uint32_t ctrlPhys, fbPhys, iloadPhys, romPhys;
  GeFeatures* features;
  MappedWindow biosWindow, ctrlWindow, hostRegs, engineRegs, vgaRegs, dacRegs, fbWindow, iloadWindow;
  uint32_t* shadowReg;
  uint32_t* shadowDrawing2;
  uint32_t* shadowVideoExp;
  uint32_t* shadowBes;
  uint32_t* shadowTMAP;
  uint32_t mctlwtst;
  uint8_t hiResActive;
  uint8_t ioPortAccess;
  uint8_t revision;
  uint8_t pciDevice, pciBus;
  int16_t originMoved;
  uint32_t savedOrigin;
  uint32_t iOrigin;
  uint32_t zOrigin;
  SysInfo* sysInfo;
  BiosInfo* biosInfo;
  void* defaultFromPins;  // PINS_DEFAULT or PINS_TOPZ_DEFAULT by chip
  PciOptionBlock* pciOption;
};

// Its members start (and a reset puts them back) as initialised here.
struct SysInfo {
  uint8_t pllFlags = 0x08;
  uint8_t numBoards = 0;
  uint8_t currentIndex = 0;
  uint8_t vgaBoardIndex = 255;
  uint32_t pixelClock = 0;
  uint16_t maxMechanism = 1;
  uint32_t* crtc2 = nullptr;  // 76 bytes: the second display controller's shadow
  uint16_t useShadowBios = 0;
  uint8_t powerMode = 1;
};

constexpr int MAX_BOARDS = 4;
constexpr uint32_t MB = 1024 * 1024;

extern BoardConfig* boardConfigs;  // table of MAX_BOARDS records
extern BoardConfig* currentBoard;
extern SysInfo sysInfo;

// The board's features record (every found board has one).
inline const GeFeatures& features() { return *currentBoard->features; }

void setConfigStruct(int slot, int device, int bus);
void setConfigStructMem(int slot);
int switchOrb(int slot);

// Allocates the board table (false when it cannot) and frees everything the
// board records own.
bool allocBoardTable();
void resetBoards();
