// One place that puts every record of vidcheck back to its start state, so
// that unit tests can run many scenarios in one process.
#include "vidcheck/run/reset.h"

#include "vidcheck/bios/config.h"
#include "vidcheck/board/board.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/diagnosis.h"
#include "vidcheck/diag/memtest.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/tvp3026.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/engine/blend.h"
#include "vidcheck/engine/blit.h"
#include "vidcheck/memory/mctl.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/platform/timing.h"
#include "vidcheck/run/recorder.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

void resetVidcheck() {
  resetBoards();
  resetPci();
  resetTiming();
  resetPll();
  resetConfig();
  resetMctl();
  resetVidfile();
  resetMode();
  resetTvp3026();
  resetMemtest();
  resetBlend();
  resetBlit();
  resetTests();
  resetDiagnosis();
  resetRecorder();
  crcExpected = crcCaptured = 0;
  for (uint32_t& c : crcCaptures) c = 0;
  vRefresh = DEFAULT_V_REFRESH;
  resIndex = 0;
  boardNumber = 0;
  pllLockTest = false;
  baseName = "vidcheck";
}
