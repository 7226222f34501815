// The video BIOS of a board of any chip: the PINS pointer, the signature
// scan, the block checks, the decoding into the default records, and the
// BIOS checksum rule, on any image.
//
// Input: chip (1 byte), revision (1), flags (1: bit 0 = the shadow copy is
// used), PINS pointer (2, little endian), where the rest goes (2), then the
// bytes placed into an otherwise empty 64 KB image at that offset. The board's
// ROM window, the shadow copy at 0xC0000 and every other window read this
// image; port and configuration accesses read 0 and change nothing.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/bios/rom.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/board/features.h"
#include "vidcheck/run/reset.h"

namespace {

constexpr uint32_t kImageBytes = 0x10000;
// The image, with its first bytes repeated behind it so that a read of up to
// four bytes near the end wraps without a division per byte.
std::vector<uint8_t> image(kImageBytes + 4);

// The image reads are the harness, not the code under test: no coverage
// feedback from them, which would only slow the search down.
#define HARNESS __attribute__((no_sanitize("coverage")))

HARNESS uint8_t at(uint32_t offset) { return image[offset & (kImageBytes - 1)]; }
HARNESS uint8_t peekByte(plat::Handle, uint32_t k) { return at(k); }
HARNESS uint16_t peekWord(plat::Handle, uint32_t k) {
  const uint8_t* p = &image[k & (kImageBytes - 1)];
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
HARNESS uint32_t peekDword(plat::Handle, uint32_t k) {
  const uint8_t* p = &image[k & (kImageBytes - 1)];
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Places an input's bytes into the otherwise empty image. Only what the
// input before wrote is cleared again, not the whole 64 KB.
HARNESS void place(uint32_t where, const uint8_t* bytes, size_t size, uint8_t pointerLow, uint8_t pointerHigh) {
  static size_t lastWhere = 0, lastSize = 0;
  for (size_t i = 0; i < lastSize; ++i) image[(lastWhere + i) & (kImageBytes - 1)] = 0;
  image[PINS_POINTER] = image[PINS_POINTER + 1] = 0;
  for (size_t i = 0; i < size; ++i) image[(where + i) & (kImageBytes - 1)] = bytes[i];
  image[PINS_POINTER] = pointerLow;
  image[PINS_POINTER + 1] = pointerHigh;
  std::copy(image.begin(), image.begin() + 4, image.begin() + kImageBytes);
  lastWhere = where;
  lastSize = std::min<size_t>(size, kImageBytes);
}

plat::Ops imageOnly() {
  plat::Ops o;
  o.name = "image";
  o.inByte = [](uint16_t) -> uint8_t { return 0; };
  o.inWord = [](uint16_t) -> uint16_t { return 0; };
  o.inDword = [](uint16_t) -> uint32_t { return 0; };
  o.outByte = [](uint16_t, uint8_t) {};
  o.outWord = [](uint16_t, uint16_t) {};
  o.outDword = [](uint16_t, uint32_t) {};
  o.allocHandle = []() -> plat::Handle { return 2; };
  o.mapPhysical = [](plat::Handle, uint32_t, uint32_t) { return 0; };
  o.physicalBase = [](plat::Handle) -> uint32_t { return 0x100000; };
  o.freeHandle = [](plat::Handle) { return 0; };
  o.peekByte = peekByte;
  o.peekWord = peekWord;
  o.peekDword = peekDword;
  o.pokeByte = [](plat::Handle, uint32_t, uint8_t) {};
  o.pokeWord = [](plat::Handle, uint32_t, uint16_t) {};
  o.pokeDword = [](plat::Handle, uint32_t, uint32_t) {};
  return o;
}
const plat::Ops kImageOnly = imageOnly();

// Every chip of the table, and one beyond it (not of the family).
uint32_t chipOf(uint8_t choice) {
  const size_t index = choice % (chipRows().size() + 1);
  return index < chipRows().size() ? chipRows()[index].id : chipIdOf(0x0C99);
}

// The board's records as the board set-up leaves them, without the hardware.
bool makeBoard(uint32_t chip, uint8_t revision) {
  resetVidcheck();
  if (!allocBoardTable()) return false;
  BoardConfig& b = boardConfigs[0];
  b.chipId = chip;
  b.revision = revision;
  setGeFeatures(0, chip, 0, 0);
  b.biosInfo = static_cast<BiosInfo*>(std::calloc(1, sizeof(BiosInfo)));
  b.defaultFromPins = std::calloc(1, usesTopazDefaults(b) ? sizeof(PINS_TOPZ_DEFAULT) : sizeof(PINS_DEFAULT));
  b.biosWindow = {2, 0};
  currentBoard = &b;
  return b.features && b.biosInfo && b.defaultFromPins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  plat::useOps(&kImageOnly);
  place(data[5] | data[6] << 8, data + 7, size - 7, data[3], data[4]);

  const uint32_t chip = chipOf(data[0]);
  if (makeBoard(chip, data[1])) {
    sysInfo.useShadowBios = data[2] & 1;
    const BoardConfig& b = *currentBoard;
    if (isTopazClass(chip, b.revision)) loadDefaulFromPinsTopaz();
    else if (isQuartz(chip)) loadDefaulFromPins();
    else if (isMarble(chip)) loadDefaulFromPinsMarble();
    else acquirePinsRomThenShadow();
    testBiosChecksum();
  }
  resetVidcheck();
  return 0;
}
