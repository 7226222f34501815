// The BIOS record of a board (status bytes and PINS copy buffers) and the two
// default records decoded from PINS.
#pragma once

#include <cstdint>

#include "vidcheck/board/board.h"

struct BiosInfo {
  uint8_t status0;    // set to 2 when the record is made
  uint8_t pinsFound;  // 1 once a valid PINS block has been copied
  uint8_t status2;
  uint8_t pinsV1[105];
  uint8_t pinsV2[64];
  uint8_t pinsV3[64];
  uint8_t pinsV4[128];
  uint8_t pinsV5[128];
};
static_assert(sizeof(BiosInfo) == 492);

enum ClockMode : uint8_t { NO_CLOCK = 0, CLOCK_SINGLE_HEAD = 1, CLOCK_DUAL_HEAD = 2, CLOCK_VGA = 3 };

// The value fields and their already-set flags share one shape: a loader never
// overwrites a value whose flag is nonzero.
template <typename T>
struct PinsClockSetT {
  T gclk, option3, mctlwtst;
};
template <typename T>
struct PinsDefaultFields {
  T VCOMaxS, VCOMaxP;
  PinsClockSetT<T> vga, singleHead, dualHead;
  T memconfig, memrdbk, memType, chipSize, noHardPwMask, noBlockWrite, memSize, fRef;
};
struct PINS_DEFAULT {
  uint8_t pinsLoaded;
  uint8_t clockState;
  PinsDefaultFields<int32_t> v;
  PinsDefaultFields<uint32_t> set;
};

template <typename T>
struct TopazClockSetT {
  T sysClk, vidClk, option3, mctlwtst, memmisc, memrdbk;
};
template <typename T>
struct PinsTopazFields {
  T VCOMinS, VCOMaxS, VCOMinV, VCOMaxV, VCOMinP, VCOMaxP;
  T option, option2;
  TopazClockSetT<T> vga, singleHead, dualHead;  // the dual-head set has no video clock
  T fRef, memSize, memType, ddr, emrsReg, mctlwtstGeOnly;
};
struct PINS_TOPZ_DEFAULT {
  uint8_t pinsLoaded;
  uint8_t clockState;
  PinsTopazFields<int32_t> v;
  PinsTopazFields<uint32_t> set;
};

// Does the current board use the PINS_TOPZ_DEFAULT layout?
bool usesTopazDefaults(const BoardConfig& board);
inline PINS_DEFAULT* pinsDefault() { return static_cast<PINS_DEFAULT*>(currentBoard->defaultFromPins); }
inline PINS_TOPZ_DEFAULT* pinsTopazDefault() { return static_cast<PINS_TOPZ_DEFAULT*>(currentBoard->defaultFromPins); }

// Loaders: decode the board's PINS block into its default record once
// (pinsLoaded); a value whose already-set flag is nonzero is never changed.
int loadDefaulFromPins();        // Quartz below revision 0x80, version 4
int loadDefaulFromPinsTopaz();   // Topaz-class, version 5
int loadDefaulFromPinsMarble();  // Marble, the three GCLK values of version 3
// One version 5 clock byte in kHz; -1 when the field is not programmed.
int32_t pinTopazCalculateClkVal(uint32_t value, int divMode);
// Little-endian fields of a copied PINS block.
inline uint32_t pinsDword(const uint8_t* block, uint32_t at) {
  return block[at] | block[at + 1] << 8 | block[at + 2] << 16 | static_cast<uint32_t>(block[at + 3]) << 24;
}
inline uint32_t pinsWord(const uint8_t* block, uint32_t at) { return block[at] | block[at + 1] << 8; }
