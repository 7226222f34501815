// Hardware facts of the ORB chips as the bench models them: how each chip
// lays out its base registers, how large its apertures and ROM are, whether
// its DAC is built in, how its clocks are derived and which behaviours of
// its drawing engine programs work around. Every per-chip decision of the
// board's devices reads one of these facts; none tests the family itself.
#pragma once

#include <cstdint>
#include <span>

#include "bench/core/internal.h"

namespace bench {

enum class OrbFamily { Basalt, Cobalt, Garnet, Flint, Jasper, Marble, Quartz, Topaz };

struct OrbChip {
  uint16_t deviceId;
  OrbFamily family;
  const char* familyName;
  const char* busForm;  // "PCI", "AGP" or ""
};

const OrbChip* findOrbChip(uint16_t deviceId);
// Every chip the bench models, in the order of its table.
std::span<const OrbChip> orbChips();

// How a chip divides its system clocks (GCLK, MCLK, WCLK) from their source.
enum class OrbClockDividers {
  None,     // every clock runs at its source's rate
  Garnet,   // OPTION bits 3 and 4: GCLK 1/3 or full, MCLK 1/2 or full
  Jasper,   // OPTION bit 3: GCLK 1/2 or 1/3; bit 4: MCLK 1/2 or full
  Marble,   // OPTION2 bits 14-17 with OPTION bits 3-4: full, 1/1.5 or 1/2
  Option3,  // OPTION3 codes per clock, beside their sources
};

// Layout of one chip at one revision.
struct OrbLayout {
  uint8_t ctrlBar = 0x14;            // configuration offset of the 16 KB control aperture
  uint8_t fbBar = 0x10;              // configuration offset of the frame-buffer aperture
  uint32_t fbAperture = 16u << 20;   // bytes decoded by the frame-buffer aperture
  bool hasIload = true;              // an 8 MB image-load aperture at offset 0x18
  uint32_t romSize = 64 * 1024;      // expansion ROM size
  bool externalDac = false;          // the DAC is a separate chip on the board
  bool hasCrtc2 = false;             // a second display controller at 0x3C10..0x3C5B
  bool pllNew = false;               // the newest PLL and clock layout (Quartz from 0x80, Topaz)
  int pinsVersion = 3;               // version of the board data block in the video BIOS
  bool pinsMarbleBytes = false;      // version 3 with a Marble board's bytes (memory configuration
                                     // code, MEMRDBK image, 3D clock set); else a Jasper board's

  // Memory and display.
  bool interleaveFromOption = false;  // OPTION bits 12-13 set the interleave; else always interleaved
  bool wideCharacters = false;        // 16-pixel characters when dual-interleaved at 8 or 24 bits
  uint8_t refreshShift = 15;          // the refresh count (rfhcnt) in OPTION: its first bit
  uint8_t refreshBits = 6;            // and its width; 0 stops refresh

  // Clocks.
  uint32_t busClockKHz = 33000;       // the PCI or AGP bus clock, a system clock source
  uint32_t referenceKHz = 27000;      // the board's oscillator, the PLLs' fRef
  uint32_t vcoMinKHz = 50000, vcoMaxKHz = 220000;
  bool sourcesInOption3 = false;      // clock sources and dividers in OPTION3, not OPTION
  OrbClockDividers dividers = OrbClockDividers::None;

  // Drawing engine.
  bool byteOrigins = false;           // origins count bytes, not pixels
  uint32_t pitchMask = 0xFFF;         // bits of the pitch register used
  bool maccessCommit = false;         // MACCESS takes effect on a write of 1 to register 0x93
  bool autolineLatch = false;         // an autoline goes on from the previous one until LEN = 0xCAFE
  bool rplBlitFills = false;          // a blit with access type RPL fills with FGCOLOR
  bool dumpLosesFirstWord = false;    // an image dump loses the first word of each line
  bool dwgctlStarts = false;          // a DWGCTL write at its plain index starts the engine
};

OrbLayout orbLayout(const OrbChip& chip, uint8_t revision);

// The external DAC of Basalt and Flint: fitted by identification byte
// (`ramdac_id`, -1: the usual one), and whether it synthesises the clocks.
constexpr int boardDacId(int ramdacId) { return ramdacId >= 0 ? ramdacId : 0x26; }
constexpr bool dacSynthesisesClocks(int dacId) { return dacId == 0x26 || dacId == 0x27; }

}  // namespace bench
