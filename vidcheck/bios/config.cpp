#include "vidcheck/bios/config.h"

#include "vidcheck/bios/pins.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/run/msg.h"

void setFrefValue(int32_t kHz) { fRef = kHz; }

void setFref(int32_t kHz) {
  traceMsg(1, "setFref( %ld )\n", kHz);
  int32_t value = kHz;
  bool forced = kHz != 0;
  if (!forced) value = isCobaltGarnet(currentBoard->chipId) ? 14318 : 27000;
  if (void* record = currentBoard->defaultFromPins) {
    if (usesTopazDefaults(*currentBoard)) {
      auto* r = static_cast<PINS_TOPZ_DEFAULT*>(record);
      r->v.fRef = value;
      r->set.fRef = forced ? 1 : 0;
    } else {
      auto* r = static_cast<PINS_DEFAULT*>(record);
      r->v.fRef = value;
      r->set.fRef = forced ? 1 : 0;
    }
  }
  setFrefValue(value);
}

// Not built yet: the board keeps its built-in defaults.
int applyPinsDefaults() { return 0; }
void verifyPixelClockFromPins(uint32_t, uint32_t) {}
