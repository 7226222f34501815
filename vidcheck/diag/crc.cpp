/*
 * Checks the display output against known CRC sums read from the RAMDAC. crcTest looks up the
 * expected sum, has captureSignature take 24 captures, one per CRC bit selection, and reports any
 * difference as a flag. Each capture is timed by the vertical retrace, and the waits are bounded
 * so that a dead display cannot hang the test. The expected and captured sums, the single captures
 * and the mask of abandoned ones stay in globals after the run.
 */
#include "vidcheck/diag/crc.h"

#include <cstdio>

#include "vidcheck/board/board.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/dac_regs.h"
#include "vidcheck/display/host_regs.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/timing.h"

// Indexed by resolution, pixel width (see widthIndex) and test number. An entry is the sum of 24
// captures of 16 bits each, which is why it can exceed 0xFFFF. The rows for 24 and 32 bits are
// equal.
const uint32_t expectedCrc[7][5][5] = {
    {{0x86A82, 0x4E652, 0x80D74, 0xB1D60, 0x8BA2E},
     {0x4632B, 0x424F3, 0x6C4F3, 0x7DB6C, 0x4F6DF},
     {0x4EE07, 0x4300D, 0x765D5, 0x7F230, 0x5AAC5},
     {0x7B4E4, 0x696E0, 0xAA7B0, 0xBEB48, 0x89270},
     {0x7B4E4, 0x696E0, 0xAA7B0, 0xBEB48, 0x89270}},
    {{0x99C1C, 0xBDAB4, 0xB739A, 0xD6B4E, 0xA79E6},
     {0x639B7, 0x8AE75, 0xA4DBF, 0xA3DFE, 0x6AAE3},
     {0x64297, 0x987DC, 0xA9522, 0xAFC04, 0x7A56E},
     {0xA2D34, 0xDD7C8, 0xFE6BE, 0x107A06, 0xAFA82},
     {0xA2D34, 0xDD7C8, 0xFE6BE, 0x107A06, 0xAFA82}},
    {{0xA9F26, 0xAC06A, 0x5BDA4, 0x9A2D6, 0xC17E6},
     {0x9214D, 0x946C5, 0x39919, 0x6A7BE, 0x8F699},
     {0x971ED, 0x9E10C, 0x43111, 0x6DA98, 0x9CA88},
     {0xE15D6, 0xE9046, 0x5F4D8, 0xA47E4, 0xE3E2C},
     {0xE15D6, 0xE9046, 0x5F4D8, 0xA47E4, 0xE3E2C}},
    {{0x975D2, 0xA473E, 0x74EEC, 0xC46B6, 0xD0A92},
     {0x7212F, 0x6AE1B, 0x46157, 0x94BC7, 0x935FF},
     {0x76032, 0x72E2E, 0x50E23, 0x9CEEC, 0x9DF04},
     {0xB587E, 0xAE100, 0x755FC, 0xEB662, 0xED538},
     {0xB587E, 0xAE100, 0x755FC, 0xEB662, 0xED538}},
    {{0x8F7A8, 0x78392, 0x7BF00, 0x91026, 0x9467C},
     {0x80699, 0x62605, 0x54AC9, 0x73FD5, 0x7156F},
     {0x819CD, 0x68BDC, 0x56D3D, 0x79078, 0x747AE},
     {0xC8126, 0x9D2C8, 0x88C58, 0xB58B4, 0xB3A6C},
     {0xC8126, 0x9D2C8, 0x88C58, 0xB58B4, 0xB3A6C}},
    {{0x873D8, 0x8A87C, 0xB0DCE, 0x95DC4, 0xB74E2},
     {0x64269, 0x6507D, 0x9EC1F, 0x6E78D, 0x8E5CF},
     {0x730B4, 0x6EABC, 0xA3063, 0x72684, 0x99EA5},
     {0xA656E, 0xA545A, 0xF2B0C, 0xAB9C6, 0xE542E},
     {0xA656E, 0xA545A, 0xF2B0C, 0xAB9C6, 0xE542E}},
    {{0x9931E, 0x94416, 0x9D5C4, 0xB33F8, 0xB09A0},
     {0x71E4C, 0x56648, 0x7E56C, 0x7F8DE, 0x90EE6},
     {0x76A00, 0x65C2C, 0x7F3C9, 0x8DDF4, 0x92E9C},
     {0xB319C, 0x94BD6, 0xC6474, 0xD4CEE, 0xE23E4},
     {0xB319C, 0x94BD6, 0xC6474, 0xD4CEE, 0xE23E4}},
};

namespace {

// The RAMDAC whose CRC is sampled after the retrace.
constexpr uint8_t DAC_SAMPLES_AFTER_RETRACE = DAC_TVP3026_26;

bool inRetrace() { return rdB(currentBoard->hostRegs, STATUS) & STATUS_VSYNC; }

// Waits (half a second at most) until the retrace status is `state`; adds
// the ticks waited to `spent`. 1 on time-out.
int waitRetrace(bool state, uint32_t& spent) {
  // Returns at once if the state already holds, so waiting for a start during a retrace does not
  // wait for the next one.
  timerStart();
  while (inRetrace() != state && timerRead() < TICKS_HALF_SECOND) {
  }
  const uint32_t ticks = timerStop();
  spent += ticks;
  return ticks >= TICKS_HALF_SECOND ? 1 : 0;
}

uint8_t reverse8(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((v >> i) & 1) << (7 - i));
  return r;
}

uint32_t widthIndex(uint32_t pw) {
  switch (pw) {
    case 15: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

}  // namespace

int waitVsyncStart() {
  uint32_t spent = 0;
  return waitRetrace(true, spent);
}

int waitVsyncEnd() {
  uint32_t spent = 0;
  return waitRetrace(false, spent);
}

// Waits for the end first, so a retrace already running is not taken for the next one. Both waits
// run even if the first times out.
int waitNextVsync() {
  const int end = waitVsyncEnd();
  const int start = waitVsyncStart();
  return end || start ? 1 : 0;
}

uint32_t crcExpected = 0, crcCaptured = 0;
uint32_t crcCaptures[24] = {};
uint32_t crcGaveUp = 0;

namespace {
// Set by getViewpointCrc when its capture gave up (counted 0).
bool gaveUp = false;
// The capture adds 0 to the sum; the flag tells this apart from a CRC that really is 0.
uint32_t gaveUpAt(uint32_t) {
  gaveUp = true;
  return 0;
}
}  // namespace

void captureSignature(uint32_t captures[24]) {
  delayMs(1);
  // Waits for the drawing engine to go idle, as a picture still being drawn would change the CRC;
  // the poll count bounds the wait.
  for (uint32_t polls = 0; polls < 0x100000 && (rdB(currentBoard->hostRegs, STATUS_BUSY) & BUSY_ENGINE); ++polls) {
  }
  crcGaveUp = 0;
  for (uint32_t i = 0; i < 24; ++i) {
    // Cleared for each capture, so that bit i of crcGaveUp speaks for capture i alone.
    gaveUp = false;
    captures[i] = getViewpointCrc(i);
    if (gaveUp) crcGaveUp |= 1u << i;
  }
}

// Subtracts each capture from the expected sum, so only an exact match leaves 0. Expecting 0x86A82
// and capturing 0x86A80 leaves 2, from which crcCaptured is worked back. The failure flag is bit
// 23. t must be below 5.
uint32_t crcTest(uint32_t t) {
  traceMsg(1, "crcTest(%d)\n", t);
  uint32_t expected = expectedCrc[resIndex][widthIndex(currentBoard->pw)][t];
  crcExpected = expected;
  captureSignature(crcCaptures);
  for (uint32_t c : crcCaptures) expected -= c;
  crcCaptured = crcExpected - expected;
  return expected ? 1u << 23 : 0;
}

// The built-in DAC numbers its bits with the outer bytes swapped: captures 0-7 select 16-23, 8-15
// stay the same and 16-23 select 0-7. Each bit is still taken once, so the sum over 24 captures
// does not depend on this order.
uint32_t captureBit(uint32_t i) {
  if (currentBoard->dacType != DAC_BUILT_IN) return i;
  const uint32_t select = (i + 16) & 0x1F;
  return select > 23 ? select & 0xF : select;
}

// Sums the CRC of one selected bit over a frame, or over both fields when interlaced. Returns 0
// with gaveUp set if the retrace does not come or the CRC keeps being missed.
uint32_t getViewpointCrc(uint32_t i) {
  const BoardConfig& b = *currentBoard;
  const int fields = (rdCrtcExt(0) & CRTCEXT0_INTERLACE) ? 2 : 1;
  uint32_t sum = 0, last = 0;
  int8_t retries = 10;
  const uint32_t select = captureBit(i);
  wrDacReg(DAC_CRC_BIT_SELECT, static_cast<uint8_t>(select));
  if (waitVsyncStart()) {
    std::printf("\nERROR, timeout occures while waiting for vsync...");
    return gaveUpAt(i);
  }
  for (int field = 0; field < fields; ++field) {
    // Frames spent on missed CRCs; like the retrace waits, half a second at
    // most, after which the capture counts 0.
    uint32_t missedTicks = 0;
    for (;;) {
      uint32_t frameTicks = 0;
      // Waiting for the end and then the next start lets one whole field pass under the new bit
      // selection before the read.
      waitRetrace(false, frameTicks);
      waitRetrace(true, frameTicks);
      uint8_t low, high;
      if (b.dacType == DAC_SAMPLES_AFTER_RETRACE) {
        // This DAC holds the CRC once the retrace has ended (bounded wait).
        if (waitVsyncEnd()) return gaveUpAt(i);
        low = rdDacReg(DAC_CRC_LOW);
        high = rdDacReg(DAC_CRC_HIGH);
      } else {
        low = rdDacReg(DAC_CRC_LOW);
        high = rdDacReg(DAC_CRC_HIGH);
        if (!inRetrace()) {  // the retrace ended before the read: the CRC was missed
          // Only rounds that missed the CRC add up here, so a slow but successful read is not
          // counted against the limit.
          missedTicks += frameTicks;
          if (missedTicks >= TICKS_HALF_SECOND) return gaveUpAt(i);
          continue;
        }
      }
      uint32_t value;
      // These DACs deliver the 16 bits in mirrored order, so both bytes are reversed and swapped:
      // high 0x12 with low 0x34 becomes 0x2C48.
      if (b.dacType == DAC_BUILT_IN || b.dacType == DAC_KIND_13) value = reverse8(high) | reverse8(low) << 8;
      else value = static_cast<uint32_t>(high) << 8 | low;
      // An unchanged value is read again up to ten times, then taken.
      if (value == last && last != 0 && --retries >= 0) continue;
      // `last` is 0 throughout the first field, so only the second field of an interlaced mode can
      // be read again for repeating a value.
      last = value;
      sum += value;
      break;
    }
  }
  return sum;
}
