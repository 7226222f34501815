/*
 * Holds the global settings that the PLL searches read and works out the VCO limits for each
 * request. setVcoLimits has to run before a search, because the limits depend on the board and on
 * the PLL asked for, and stay in force until replaced.
 */
#include "vidcheck/clock/pll.h"

#include "vidcheck/bios/pins.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/platform/msg.h"

int32_t fRef = 14318;
int32_t vcoMin = 50000, vcoMax = 220000;
int32_t frequencyErrorRange = 0;
int32_t pllDisplayFlag = 0;
double errPercentage = 0.0;

namespace {

constexpr int32_t GARNET_VCO_MIN = 50000, GARNET_VCO_MAX = 220000;
constexpr int32_t TOPAZ_VCO_MIN = 220000, TOPAZ_VCO_MAX = 1200000;

// A record limit of 0 (never filled) or -1 (not programmed in PINS) leaves
// no usable limit: the built-in one is used instead.
int32_t limitOr(int32_t recorded, int32_t builtIn) { return recorded == 0 || recorded == -1 ? builtIn : recorded; }

void garnetLimits(int32_t recordedMax) {
  vcoMin = GARNET_VCO_MIN;
  vcoMax = limitOr(recordedMax, GARNET_VCO_MAX);
}

void topazLimits(int32_t recordedMin, int32_t recordedMax) {
  vcoMin = limitOr(recordedMin, TOPAZ_VCO_MIN);
  vcoMax = limitOr(recordedMax, TOPAZ_VCO_MAX);
}

}  // namespace

// A percentage other than 0 wins over errorRange: the searches recompute frequencyErrorRange from
// it.
void changePllErrorGarnet(int32_t errorRange, int32_t displayFlag, double percentage, int32_t /*calculMode*/) {
  frequencyErrorRange = errorRange;
  pllDisplayFlag = displayFlag;
  errPercentage = percentage;
}

// An unsupported video request or an unknown clock returns early and leaves the limits of the
// previous request in place.
void setVcoLimits(int clock) {
  traceMsg(2, "setVcoLimits(%d)\n", clock);
  const BoardConfig& b = *currentBoard;
  const bool isVideo = clock == PLL_VIDEO;
  const bool isPixel = clock >= PLL_A && clock <= PLL_C;
  if (isVideo && !(b.features->pllNewA && b.features->pllNewB)) {
    reportMsg("VIDEO CLOCK NOT SUPPORTED ON THIS DEVICE!!!\n");
    return;
  }
  if (!isPixel && clock != PLL_SYSTEM && !isVideo) return;
  if (usesTopazDefaults(b)) {
    static const PINS_TOPZ_DEFAULT none{};
    // Without PINS data the empty record supplies zeros, which limitOr turns into the built-in
    // limits.
    const PINS_TOPZ_DEFAULT& r = b.defaultFromPins ? *pinsTopazDefault() : none;
    if (isPixel) topazLimits(r.v.VCOMinP, r.v.VCOMaxP);
    else if (clock == PLL_SYSTEM) topazLimits(r.v.VCOMinS, r.v.VCOMaxS);
    else topazLimits(r.v.VCOMinV, r.v.VCOMaxV);
    return;
  }
  static const PINS_DEFAULT none{};
  const PINS_DEFAULT& r = b.defaultFromPins ? *pinsDefault() : none;
  garnetLimits(isPixel ? r.v.VCOMaxP : r.v.VCOMaxS);
}

MRange topazMRestriction() {
  // With the 14318 kHz reference this is 0 - 1 = -1, so the fallback applies and M runs from 0 to
  // 9.
  int32_t low = fRef / 50000 - 1;
  if (low < 0) low = TOPAZ_M_FALLBACK;
  return {low, TOPAZ_M_MAX};
}

void resetPll() {
  fRef = 14318;
  vcoMin = 50000;
  vcoMax = 220000;
  frequencyErrorRange = 0;
  pllDisplayFlag = 0;
  errPercentage = 0.0;
}
