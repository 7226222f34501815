// Board configuration records, the shared system record, and the switch
// between boards.
#pragma once

#include <cstdint>

#include "vidcheck/board/features.h"
#include "vidcheck/platform/window.h"

struct BiosInfo;
struct SysInfo;

enum { NONE_INTERLEAVE = 0, INTERLEAVE = 1, DUAL_INTERLEAVE = 2 };

// Copies of configuration dwords 0x00..0xFC with their valid flags.
struct PciOptionBlock {
  uint16_t valid[64];
  uint32_t copy[64];
};

struct BoardConfig {
  char name[20];
  int16_t boardType;
  uint32_t chipId;
  uint32_t gclk;
  uint8_t dacType;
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

struct SysInfo {
  uint8_t pllFlags;
  uint8_t numBoards;
  uint8_t currentIndex;
  uint8_t vgaBoardIndex;
  uint32_t pixelClock;
  uint16_t maxMechanism;
  uint32_t* crtc2;  // 76 bytes: the second display controller's shadow
  uint16_t useShadowBios;
  uint8_t powerMode;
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
