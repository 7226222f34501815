/*
 * Runs the board's checks in two groups, stops at the first failure and hands back its code, or 0
 * when all pass. runTests goes through groupA (ROM checksum, memory, look-up table and the
 * optional clock sweep) and enters groupB, the drawn pictures, only if that passes. Both groups
 * begin with prepareTests and look at the shared pllUnlockFlag between tests, so a lost clock ends
 * the sequence too.
 */
#include "vidcheck/run/tests.h"

#include "vidcheck/bios/rom.h"
#include "vidcheck/board/board.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/diagnosis.h"
#include "vidcheck/diag/luttest.h"
#include "vidcheck/diag/memtest.h"
#include "vidcheck/diag/patterns.h"
#include "vidcheck/display/dac.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/tvp3026.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/run/recorder.h"
#include "vidcheck/run/vidcheck.h"

uint8_t lastResult = 0;

namespace {

constexpr uint32_t SWEEP_FIRST = 45000, SWEEP_LAST = 55000, SWEEP_STEP = 100;
constexpr uint8_t CHECK_UNLOCK = 0x08, SKIP_SWEEP = 0x10;

enum Result {
  PASS = 0,
  BIOS_CHECKSUM = 1,
  MEMORY = 2,
  CLOSED_LINES = 3,
  OPENED_LINES = 4,
  CLOSED_AUTOLINES = 5,
  OPENED_AUTOLINES = 6,
  TRAPEZOIDS = 7,
  RASTER = 8,
  BLIT = 9,
  IMAGE = 10,
  LOOK_UP_TABLE = 11,
  PLL_UNLOCK = 12,
};

// A test's outcome, handed to the report; true when it failed.
bool failed(int code, bool failure) {
  recordTest(code, failure ? code : PASS);
  return failure;
}

// A test run from its start (announced to the report) to its outcome; true
// when it failed.
template <class Test>
bool runFailed(int code, Test test) {
  recordStart(code);
  return failed(code, test() != 0);
}

// A clock that did not lock since the last check; reported only when one did.
bool unlocked() { return pllUnlockFlag == 1 && failed(PLL_UNLOCK, true); }

int groupA() {
  prepareTests();
  if (pllLockTest && runFailed(PLL_UNLOCK, [] { return runPllLockTest() == 1; })) return PLL_UNLOCK;
  if (runFailed(BIOS_CHECKSUM, testBiosChecksum)) return BIOS_CHECKSUM;
  if (unlocked()) return PLL_UNLOCK;
  // The result is saved before the diagnosis runs, so diagnosing cannot change it, and the
  // diagnosis is finished before the outcome is recorded.
  if (runFailed(MEMORY, [] {
        const int result = memIntTest();
        if (result) diagnoseMemory();
        return result;
      }))
    return MEMORY;
  if (unlocked()) return PLL_UNLOCK;
  if (runFailed(LOOK_UP_TABLE, [] {
        const int result = lutTest();
        if (result) diagnoseLut();
        return result;
      }))
    return LOOK_UP_TABLE;
  if (unlocked()) return PLL_UNLOCK;
  initLutStd();
  return PASS;
}

// The drawing tests: each picture is judged by its display signature in
// its column of the table.
int groupB() {
  struct Step {
    void (*draw)(uint32_t);
    uint32_t argument, column;
    int code;
    const char* title;
  };
  // Closed lines and closed autolines share column 0 and the opened pair shares column 1, so both
  // ways of drawing must give the same signature. Blit and image share column 4 likewise.
  static const Step kSteps[] = {
      {drawLinesPattern, 2, 0, CLOSED_LINES, "closed lines"},
      {drawLinesPattern, 0, 1, OPENED_LINES, "opened lines"},
      {drawLinesPattern, 3, 0, CLOSED_AUTOLINES, "closed autolines"},
      {drawLinesPattern, 1, 1, OPENED_AUTOLINES, "opened autolines"},
      {[](uint32_t) { drawTrapezoidsPattern(); }, 0, 2, TRAPEZOIDS, "trapezoids"},
      {[](uint32_t) { drawRasterPattern(); }, 0, 3, RASTER, "raster"},
      {[](uint32_t) { drawBlitPattern(); }, 0, 4, BLIT, "blit"},
      {[](uint32_t) { drawImagePattern(); }, 0, 4, IMAGE, "image"},
  };
  prepareTests();
  for (const Step& s : kSteps) {
    if (runFailed(s.code, [&s] {
          s.draw(s.argument);
          const int result = crcTest(s.column);
          // Board time beyond the test's own is spent only once a test failed.
          if (result) diagnoseDrawing(s.title, s.draw, s.argument);
          return result;
        }))
      return s.code;
    if (unlocked()) return PLL_UNLOCK;
  }
  return PASS;
}

}  // namespace

void prepareTests() {
  switchMode(MODE_NONE);
  setHiRes();
  geResetRegs();
}

int runPllLockTest() {
  if (sysInfo.pllFlags & SKIP_SWEEP) return 0;
  // The sweep clears and reads this flag for itself. Putting the old value back keeps unlocked()
  // from reporting the sweep's unlocks a second time, or from missing an earlier one.
  const uint8_t savedFlag = pllUnlockFlag;
  const uint8_t savedBit = sysInfo.pllFlags & CHECK_UNLOCK;
  sysInfo.pllFlags |= CHECK_UNLOCK;
  int failed = 0;
  // Both ends count: 45000, 45100 and so on to 55000 make 101 settings. A miss is remembered in
  // failed while the sweep runs on.
  for (uint32_t f = SWEEP_FIRST; f <= SWEEP_LAST; f += SWEEP_STEP) {
    pllUnlockFlag = 0;
    setClockFreq(static_cast<int32_t>(f), 2, 0);
    if (pllUnlockFlag == 1) failed = 1;
  }
  pllUnlockFlag = savedFlag;
  // Only the borrowed bit is restored: flags 0x01 become 0x09 for the sweep and then 0x01 again,
  // while 0x09 stays 0x09.
  sysInfo.pllFlags = static_cast<uint8_t>((sysInfo.pllFlags & ~CHECK_UNLOCK) | savedBit);
  // The loop ends with the clock at 55000, so the mode's own frequency is set again for the tests
  // that follow.
  setClockFreq(static_cast<int32_t>(sysInfo.pixelClock), 2, 0);
  return failed;
}

int runTests() {
  int result = groupA();
  if (result == PASS) result = groupB();
  lastResult = static_cast<uint8_t>(result);
  return result;
}

void resetTests() {
  pllUnlockFlag = 0;
  lastResult = 0;
}
