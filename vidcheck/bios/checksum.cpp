/*
 * Maps the legacy video BIOS image and adds up its bytes in an eight-bit sum that wraps at 256.
 */
#include "vidcheck/bios/checksum.h"

#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/window.h"

int testBiosChecksum() {
  const MappedWindow image = map(0xC0000, 0x8000);
  mapBios();
  int result = 1;
  if (rdW(image, 0) == 0xAA55) {
    // Byte 2 counts 512-byte blocks: 0x40 gives 32768 bytes, the whole mapped window.
    const uint32_t length = rdB(image, 2) * 512u;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + rdB(image, i));
    result = sum != 0;
  }
  unmapBios();
  return result;
}
