// Reaching a board's video BIOS image, locating and validating its PINS block,
// and the BIOS checksum rule. Everything acts on currentBoard.
#pragma once

#include <cstdint>

#include "vidcheck/platform/window.h"

// Where the PINS pointer sits in every image, and the signature bytes 0x2E,
// 0x41 read as one little-endian word.
constexpr uint32_t PINS_POINTER = 0x7FFC;
constexpr uint16_t PINS_SIGNATURE = 0x412E;

// Maps the legacy shadow copy at 0xC0000 as the board's BIOS window.
void mapBiosOnShadow();
// Locates and validates the PINS block in the mapped image; sets pinsFound.
void checkBios();

// Each validates one candidate offset, copying it into its version's buffer
// first; 1 when valid.
int checkPinsV1(uint32_t offset);
int checkPinsV2(uint32_t offset);
int checkPinsV3(uint32_t offset);
int checkPinsV4(uint32_t offset);
int checkPinsV5(uint32_t offset);

// Copy routines: the 64- and 128-byte ones return the 32-bit byte sum.
void rdBasaltProductInfo(MappedWindow source, uint8_t* destination);
uint32_t rdGarnProductInfo(MappedWindow source, uint8_t* destination);
uint32_t rdQuartzProductInfo(MappedWindow source, uint8_t* destination);
uint32_t rdTopazProductInfo(MappedWindow source, uint8_t* destination);

// 0 when the image at 0xC0000 carries 0xAA55 and sums to 0 over its length.
int testBiosChecksum();

// The three orders in which the loaders and appliers acquire PINS.
void acquirePinsByFlag();
void acquirePinsRomThenShadow();
void acquirePinsRomOnly();
