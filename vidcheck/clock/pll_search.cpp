// The two PLL parameter searches.
#include <cstdint>

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/clock/clocks.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/timing.h"

namespace {

constexpr uint32_t START_ERROR = 5000;     // best-fit search: worst error still accepted, kHz
constexpr uint32_t MAX_POST_DIVIDE = 8;    // the Garnet family divides by 1, 2, 4 or 8
constexpr uint32_t TOPAZ_P_MAX = 4;        // Topaz-class divides by 2^0 .. 2^4
constexpr uint32_t TOPAZ_LOCK_MARGIN = 3;  // feedback offsets that must lock as well
constexpr uint32_t UNLOCKED_LIMIT = 10;    // unlocked readings out of 100 still counted as locked

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Loop-filter range: the smallest threshold entry (from 1 on) the VCO does not
// exceed, minus one. Entry 0 and the last are the current VCO limits.
uint32_t filterRange(const int32_t* table, int entries, uint32_t vco) {
  for (int i = 1; i < entries; ++i)
    if (static_cast<int64_t>(vco) <= table[i]) return static_cast<uint32_t>(i - 1);
  return static_cast<uint32_t>(entries - 2);
}

uint32_t garnetFilter(uint32_t vco) {
  const BoardConfig& b = *currentBoard;
  if (isQuartz(b.chipId)) {
    const int32_t quartz[] = {vcoMin, 110000, 170000, 240000, vcoMax};
    return filterRange(quartz, 5, vco);
  }
  const int32_t garnet[] = {vcoMin, 100000, 140000, 180000, vcoMax};
  return filterRange(garnet, 5, vco);
}

uint32_t topazFilter(uint32_t vco) {
  const int32_t topaz[] = {vcoMin, 550000, 700000, 1000000, 1150000, vcoMax};
  if (static_cast<int64_t>(vco) > vcoMax) vco = static_cast<uint32_t>(vcoMax);
  return filterRange(topaz, 6, vco);
}

// VCO target and post divider of one Garnet-family pass: double the request
// up to the VCO range, and with `maximize` as high as it stays below vcoMax.
// False when no post divider of the chip reaches the range (a request of 0,
// one below vcoMin / 8, or one that is not a frequency at all).
bool garnetTarget(uint32_t fout, bool maximize, uint32_t& f, uint32_t& p) {
  uint32_t divide = 1;
  f = fout;
  while (static_cast<int32_t>(f) < vcoMin) {
    if (f == 0 || divide > MAX_POST_DIVIDE) return false;
    f *= 2;
    divide *= 2;
  }
  if (maximize)
    while (f != 0 && 2ull * f < static_cast<uint64_t>(vcoMax)) {
      f *= 2;
      divide *= 2;
    }
  p = divide - 1;
  if (static_cast<int64_t>(f) > vcoMax) f = static_cast<uint32_t>(vcoMax);
  return divide <= MAX_POST_DIVIDE;
}

// One pass over the reference divider.
void garnetPass(uint32_t f, uint32_t p, uint32_t& bestError, PllResult& r) {
  const uint32_t ref = static_cast<uint32_t>(fRef);
  for (uint32_t m = GARNET_M_MIN; m <= GARNET_M_MAX; ++m) {
    const uint32_t n = ((m + 1) * f + ref / 2) / ref - 1;
    const uint32_t v = garnetVco(m, n);
    const uint32_t error = distance(v, f);
    const bool valid = n >= GARNET_N_MIN && n <= GARNET_N_MAX && static_cast<int64_t>(v) >= vcoMin &&
                       static_cast<int64_t>(v) <= vcoMax;
    if (!valid) continue;
    if (p == 0 && frequencyErrorRange != 0) {
      if (static_cast<int64_t>(error) <= frequencyErrorRange) {
        r.m = m, r.n = n, r.found = 1;
        return;
      }
    } else if (error < bestError) {
      bestError = error;
      r.m = m, r.n = n, r.found = 1;
    }
  }
}

void programCandidate(int clock, uint32_t m, uint32_t n, uint32_t p, uint32_t s) {
  if (clock == PLL_SYSTEM) programSystemPll(m, n, p, s);
  else if (clock == PLL_VIDEO) programVideoPll(m, n, p, s);
  else programPixelPll(m, n, p, s, clock);
}

// A Topaz-class candidate is accepted when the PLL locks with its feedback
// divider and the three values on either side, in one of three loop-filter
// settings. The last programming of a pass is the candidate itself.
bool verifyTopazCandidate(uint32_t m, uint32_t n, uint32_t p, uint32_t vco, int clock, uint32_t& sAccepted) {
  static const int32_t offsets[] = {-1, -2, -3, 1, 2, 3, 0};
  const uint32_t s0 = topazFilter(vco);
  for (int pass = 0; pass < 3; ++pass) {
    uint32_t s = s0;
    if (pass == 1 && s0 >= 1) s = s0 - 1;
    if (pass == 2 && s0 <= 3) s = s0 + 1;
    int successes = 0;
    for (int32_t offset : offsets) {
      programCandidate(clock, m, static_cast<uint32_t>(static_cast<int32_t>(n) + offset), p, s);
      delayMs(1);
      if (static_cast<uint32_t>(pllTopazLockState(clock)) < UNLOCKED_LIMIT) ++successes;
    }
    if (successes == 2 * TOPAZ_LOCK_MARGIN + 1) {
      sAccepted = s;
      return true;
    }
  }
  return false;
}

void percentageToRange(uint32_t fout) {
  if (errPercentage != 0) frequencyErrorRange = static_cast<int32_t>(fout * errPercentage / 100);
}

}  // namespace

uint32_t garnetVco(uint32_t m, uint32_t n) {
  return ((n + 1) * static_cast<uint32_t>(fRef) + (m + 1) / 2) / (m + 1);
}

uint32_t topazVco(uint32_t m, uint32_t n) {
  return ((2 * n + 4) * static_cast<uint32_t>(fRef) + (m + 1) / 2) / (m + 1);
}

PllResult calculateGarnetPllReg(uint32_t fout) {
  traceMsg(2, "calculateGarnetPllReg(%lu)\n", fout);
  percentageToRange(fout);
  PllResult r;
  uint32_t bestError = START_ERROR;
  for (int maximize = 1; maximize >= 0 && !r.found; --maximize) {
    uint32_t f = 0, p = 0;
    if (!garnetTarget(fout, maximize == 1, f, p)) continue;
    r.p = p;
    r.s = garnetFilter(f);
    garnetPass(f, p, bestError, r);
  }
  if (r.found) r.fout = garnetVco(r.m, r.n) / (r.p + 1);
  return r;
}

PllResult calculateTopazNewWay(uint32_t fout, int clock) {
  traceMsg(2, "calculateTopazNewWay(%lu, %d)\n", fout, clock);
  percentageToRange(fout);
  const MRange mRange = topazMRestriction();
  const uint32_t ref = static_cast<uint32_t>(fRef);
  PllResult r;
  for (uint32_t tolerance : {5u, 10u, 20u, 40u, 80u}) {
    frequencyErrorRange = static_cast<int32_t>(fout * tolerance / 1000);
    for (int32_t p = TOPAZ_P_MAX; p >= 0; --p) {
      const uint32_t f = fout << p;
      if (static_cast<int32_t>(f) < vcoMin || static_cast<int32_t>(f) > vcoMax) continue;
      for (int32_t m = mRange.low; m <= mRange.high; ++m) {
        const uint32_t mu = static_cast<uint32_t>(m);
        const uint32_t n = ((mu + 1) * f + ref) / (2 * ref) - 2;
        if (n < TOPAZ_N_SEARCH_MIN || n > TOPAZ_N_SEARCH_MAX) continue;
        const uint32_t v = topazVco(mu, n);
        const uint32_t error = distance(v, f) >> p;
        if (n > TOPAZ_N_MAX || static_cast<int64_t>(error) > frequencyErrorRange) continue;
        uint32_t s = 0;
        if (!verifyTopazCandidate(mu, n, static_cast<uint32_t>(p), v, clock, s)) continue;
        r = {mu, n, static_cast<uint32_t>(p), s, v >> p, 1};
        return r;
      }
    }
  }
  return r;
}
