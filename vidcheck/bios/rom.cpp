/*
 * Locates the PINS block in the BIOS image mapped at currentBoard's biosWindow and judges whether
 * it is valid. checkBios picks a checker by chip and revision, tries the offset stored in the
 * image and, except for version 1, then searches the first 64 KB for the signature. The checkers
 * copy a candidate into biosInfo before testing it, so a buffer can hold rejected bytes and
 * pinsFound tells whether they count. An image has to be mapped before checkBios runs, and the
 * acquire functions keep that order.
 */
#include "vidcheck/bios/rom.h"

#include "vidcheck/bios/pins.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

namespace {

constexpr uint32_t SHADOW_BIOS = 0xC0000;
constexpr uint32_t SCAN_LAST = 0xFFFD;  // the scan stays in the first 64 KB
// 0xFFC0 + 64 and 0xFF80 + 128 both give 0x10000, so a block that starts at its limit still ends
// inside the first 64 KB.
constexpr uint32_t LAST_SHORT_BLOCK = 0xFFC0;  // highest start of a 64-byte block
constexpr uint32_t LAST_LONG_BLOCK = 0xFF80;   // highest start of a 128-byte block

uint32_t copyAndSum(MappedWindow source, uint8_t* destination, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) {
    destination[i] = rdB(source, i);
    sum += destination[i];
  }
  return sum;
}

// The common header of versions 2 to 5.
bool headerOk(const uint8_t* block, uint8_t length, uint8_t version) {
  return block[0] == 0x2E && block[1] == 0x41 && block[2] == length && block[5] == version;
}

// Only the low byte counts: a sum of 0x1F00 passes and 0x1F01 fails.
bool sumIsZero(uint32_t sum) { return (sum & 0xFF) == 0; }

using Check = int (*)(uint32_t);

// Which check a chip uses and whether a failed pointer starts the scan.
Check chipCheck(const BoardConfig& b, bool& scans) {
  scans = true;
  switch (pinsVersionOf(b.chipId, b.revision)) {
    // A scan hit starts with 0x2E, but checkPinsV1 needs 0x40 there to read a length of 64, so
    // scanning could never find a version 1 block.
    case 1: scans = false; return checkPinsV1;
    case 2: return checkPinsV2;
    case 3: return checkPinsV3;
    case 4: return checkPinsV4;
    case 5: return checkPinsV5;
    default: break;
  }
  reportMsg("checkBios(): unknow how check chipset device found\n");
  return checkPinsV3;
}

}  // namespace

void rdBasaltProductInfo(MappedWindow source, uint8_t* destination) { copyAndSum(source, destination, 64); }
uint32_t rdGarnProductInfo(MappedWindow source, uint8_t* destination) { return copyAndSum(source, destination, 64); }
uint32_t rdQuartzProductInfo(MappedWindow source, uint8_t* destination) {
  return copyAndSum(source, destination, 128);
}
uint32_t rdTopazProductInfo(MappedWindow source, uint8_t* destination) { return copyAndSum(source, destination, 128); }

int checkPinsV1(uint32_t offset) {
  // The stored pointer can be as large as 0xFFFF, so the range is tested before anything is
  // copied.
  if (offset > LAST_SHORT_BLOCK) return 0;
  uint8_t* block = currentBoard->biosInfo->pinsV1;
  rdBasaltProductInfo(currentBoard->biosWindow + offset, block);
  const uint16_t length = static_cast<uint16_t>(block[0] | block[1] << 8);
  return length == 64 && block[0x39] == 1 && block[0x38] >= 1 && block[0x38] <= 5;
}

int checkPinsV2(uint32_t offset) {
  if (offset > LAST_SHORT_BLOCK) return 0;
  uint8_t* block = currentBoard->biosInfo->pinsV2;
  uint32_t sum = rdGarnProductInfo(currentBoard->biosWindow + offset, block);
  return headerOk(block, 64, 2) && block[4] <= 1 && sumIsZero(sum);
}

int checkPinsV3(uint32_t offset) {
  if (offset > LAST_SHORT_BLOCK) return 0;
  uint8_t* block = currentBoard->biosInfo->pinsV3;
  uint32_t sum = rdGarnProductInfo(currentBoard->biosWindow + offset, block);
  return headerOk(block, 64, 3) && (block[4] == 0 || block[4] == 5) && sumIsZero(sum);
}

int checkPinsV4(uint32_t offset) {
  if (offset > LAST_LONG_BLOCK) return 0;
  uint8_t* block = currentBoard->biosInfo->pinsV4;
  uint32_t sum = rdQuartzProductInfo(currentBoard->biosWindow + offset, block);
  return headerOk(block, 128, 4) && block[4] <= 2 && sumIsZero(sum);
}

int checkPinsV5(uint32_t offset) {
  if (offset > LAST_LONG_BLOCK) return 0;
  uint8_t* block = currentBoard->biosInfo->pinsV5;
  uint32_t sum = rdTopazProductInfo(currentBoard->biosWindow + offset, block);
  return headerOk(block, 128, 5) && block[4] == 1 && sumIsZero(sum);
}

void checkBios() {
  traceMsg(1, "checkBios()\n");
  BoardConfig& b = *currentBoard;
  if (!b.biosInfo) return;
  bool scans = true;
  Check check = chipCheck(b, scans);
  const uint32_t pointer = rdW(b.biosWindow, PINS_POINTER);
  b.biosInfo->pinsFound = check(pointer) ? 1 : 0;
  if (b.biosInfo->pinsFound || !scans) return;
  for (uint32_t k = 0; k <= SCAN_LAST; ++k) {
    // The step is one byte, so blocks at odd offsets are found too. The signature only marks a
    // candidate; one that fails its check is passed over and the search goes on.
    if (rdW(b.biosWindow, k) != PINS_SIGNATURE) continue;
    if (check(k)) {
      b.biosInfo->pinsFound = 1;
      return;
    }
  }
}

void mapBiosOnShadow() {
  BoardConfig& b = *currentBoard;
  wrConfigReg(CFG_ROM_BASE, SHADOW_BIOS);
  unmap(b.biosWindow);
  b.biosWindow = map(SHADOW_BIOS, b.features->romSize);
  b.romPhys = SHADOW_BIOS;
}

int testBiosChecksum() {
  MappedWindow legacy = map(SHADOW_BIOS, 0x8000);
  mapBios();
  // The result stays 1 when the 0xAA55 mark is missing, the same answer as for a nonzero sum.
  int result = 1;
  if (rdW(legacy, 0) == 0xAA55) {
    const uint32_t length = rdB(legacy, 2) * 512u;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + rdB(legacy, i));
    result = sum != 0 ? 1 : 0;
  }
  unmapBios();
  return result;
}

void acquirePinsByFlag() {
  if (sysInfo.useShadowBios == 1) {
    mapBiosOnShadow();
    checkBios();
    return;
  }
  acquirePinsRomOnly();
}

void acquirePinsRomOnly() {
  mapBios();
  checkBios();
  unmapBios();
}

void acquirePinsRomThenShadow() {
  acquirePinsRomOnly();
  // Without biosInfo there is nowhere to store a block, so the second pass would be pointless.
  if (currentBoard->biosInfo && currentBoard->biosInfo->pinsFound == 0) {
    mapBiosOnShadow();
    checkBios();
  }
}
