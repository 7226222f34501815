// PLL facts of the ORB chips, as the bench models them:
//
// - Garnet family (Cobalt to Quartz below revision 0x80): VCO = (n + 1) x fRef
//   / (m + 1); output = VCO / (p + 1), p = bits 0-2 of the P register (the
//   chips are meant to run with p = 0, 1, 3 or 7). The VCO works from 50 MHz
//   to 220 MHz, on Quartz to 310 MHz.
// - Newest layout (Quartz from revision 0x80, Topaz): VCO = (2n + 4) x fRef /
//   (m + 1); output = VCO when bit 6 of the P register is set (post divider
//   bypassed), else VCO / 2^(bits 0-2 + 1). The VCO works from 200 MHz to
//   1300 MHz.
// - Bits 3-5 of the P register set the loop-filter range; it shapes jitter,
//   not whether the loop locks, so the bench ignores it.
// - fRef is the board's oscillator: 14318 kHz on Cobalt and Garnet boards,
//   27000 kHz on the others.
// - A PLL locks (status bit 6) LOCK_TIME after its last register write when
//   its VCO lies within the working range, and never otherwise. An unlocked
//   PLL gives no clock, whatever it gave before: what runs on it stops until
//   it locks.
#include "bench/devices/orb/orb_plls.h"

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

constexpr uint64_t LOCK_TIME_NS = 100'000;
constexpr uint8_t PIXEL_M = 0x44;  // set k: M at 0x44 + 4k, N at +1, P at +2
constexpr uint8_t PIXEL_STATUS = 0x4F, SYSTEM_STATUS = 0x2F, VIDEO_STATUS = 0x8C;
constexpr uint8_t SYSTEM_M = 0x2C, SYSTEM_P = 0x2E;  // N between them
constexpr uint8_t VIDEO_M = 0x8E, VIDEO_N = 0x8F, VIDEO_P = 0x8D;
constexpr uint8_t LOCKED = 0x40;
constexpr uint8_t P_BYPASS = 0x40;
constexpr uint32_t AGP_DLL_KHZ = 132000;  // twice the AGP bus clock

bool faulted(const PllFaults& f, const char* which) {
  return std::find(f.pllNeverLocks.begin(), f.pllNeverLocks.end(), which) != f.pllNeverLocks.end();
}

// Marble divider bits: undivided, 1/1.5 or 1/2.
uint32_t marbleRatio(bool undivided, bool divider) { return undivided ? 90 : divider ? 60 : 45; }

uint32_t option3Ratio(uint32_t code) {
  static const uint32_t ratios[] = {30, 36, 40, 45, 60};
  return code < 5 ? ratios[code] : 90;
}

const std::vector<std::string> kPllNames = {"pixel", "system", "video", "loop", "memory"};

void readNeverLocks(FaultSource& s, PllFaults& f) {
  s.eachText("pll_never_locks", kPllNames, [&](const std::string& name) { f.pllNeverLocks.push_back(name); });
}

void readLosesLock(FaultSource& s, PllFaults& f) {
  s.eachTable("pll_loses_lock", "{ pll, after_ms }", [&](FaultSource& e, size_t) {
    PllLoss loss;
    loss.pll = e.text("pll", "", kPllNames);
    if (loss.pll.empty()) e.refuse(e.keyPath("pll"), "missing");
    loss.afterMs = static_cast<uint64_t>(e.integer("after_ms", loss.afterMs, 0, kLatestFaultMs));
    e.finish();
    f.pllLosesLock.push_back(loss);
  });
}

constexpr FaultKey<PllFaults> kFaultKeys[] = {
    {.name = "pll_never_locks",
     .help = "the clocks that never lock, each one of the board's own PLLs: \"pixel\" and \"system\" on a board "
             "with integrated PLLs (and \"video\" on Quartz from revision 0x80 and Topaz), where \"system\" stops "
             "memory and engine (the memory test fails); \"pixel\", \"memory\" and \"loop\" on Basalt and Flint "
             "with the clock-synthesising DAC; none with another DAC. A name the board does not have is refused",
     .shape = "[names]",
     .example = "[\"pixel\"]",
     .read = readNeverLocks},
    {.name = "pll_loses_lock",
     .help = "the PLL pll (one the board has, as for pll_never_locks) locks until board time after_ms, then never "
             "again",
     .shape = "[{ pll, after_ms }]",
     .example = "[{ pll = \"system\", after_ms = 2850 }]",
     .read = readLosesLock},
};

}  // namespace

std::span<const FaultKey<PllFaults>> PllFaults::faultKeys() { return kFaultKeys; }

OrbPlls::OrbPlls(Machine& m, Board& board, const OrbLayout& layout, const PllFaults& faults,
                 std::string where)
    : m_(m), board_(board), faults_(faults), where_(std::move(where)), layout_(layout) {
  fRef_ = layout.referenceKHz;
  vcoMinKHz_ = layout.vcoMinKHz;
  vcoMaxKHz_ = layout.vcoMaxKHz;
  for (Pll& p : pixel_) p.neverLocks = faulted(faults, "pixel");
  system_.neverLocks = faulted(faults, "system");
  video_.neverLocks = faulted(faults, "video");
  // What the video BIOS programs at boot: the two VGA dot clocks and a
  // system clock.
  programPost(pixel_[0], 25175);
  programPost(pixel_[1], 28322);
  programPost(system_, layout.pllNew ? 200000 : 100000);
  // They settled long before the program starts.
  for (Pll* p : {&pixel_[0], &pixel_[1], &pixel_[2], &system_, &video_}) p->settled = true;
  std::copy(pixel_, pixel_ + 3, bootPixel_);
  bootSystem_ = system_, bootVideo_ = video_;
  shown_ = systemClocks();
  scheduleLosses();
}

void OrbPlls::powerOn() {
  std::copy(bootPixel_, bootPixel_ + 3, pixel_);
  system_ = bootSystem_, video_ = bootVideo_;
  shown_ = systemClocks();
  scheduleLosses();
}

void OrbPlls::scheduleLosses() {
  // PLLs that lose their lock once the board has warmed up.
  for (const PllLoss& loss : faults_.pllLosesLock) {
    std::vector<Pll*> plls;
    if (loss.pll == "pixel") plls = {&pixel_[0], &pixel_[1], &pixel_[2]};
    if (loss.pll == "system") plls = {&system_};
    if (loss.pll == "video") plls = {&video_};
    for (Pll* p : plls)
      m_.clock.schedule(loss.afterMs * 1'000'000, [this, p] {
        p->neverLocks = true;
        clocksMayHaveChanged();
        board_.clocksChanged();
      });
  }
}

void OrbPlls::startSettling(Pll& pll) {
  pll.settled = false;
  m_.clock.cancel(pll.settling);
  pll.settling = m_.clock.scheduleIn(LOCK_TIME_NS, [this, &pll] {
    pll.settled = true;
    clocksMayHaveChanged();
    board_.pllSettled();
  });
}

// The settings whose output is nearest `kHz`, the first of equals in the
// order (post divider, m, n). The VCO and the output grow strictly with n,
// so for each post divider and m the working range is one run of n, and only
// the two settings on either side of `kHz` within it can be nearest.
void OrbPlls::programPost(Pll& pll, uint32_t kHz) {
  uint32_t best = UINT32_MAX;
  const int pMax = layout_.pllNew ? 5 : 4;
  for (int pi = 0; pi < pMax; ++pi)
    for (uint32_t m = 1; m < 32; ++m) {
      Pll c;
      c.m = static_cast<uint8_t>(m);
      if (layout_.pllNew) c.p = pi == 0 ? P_BYPASS : static_cast<uint8_t>(pi - 1);
      else c.p = static_cast<uint8_t>((1 << pi) - 1);
      // The first n at which `holds` is true, in [first, last + 1].
      auto firstWhere = [&c](uint32_t first, uint32_t last, auto holds) {
        while (first <= last) {
          const uint32_t mid = (first + last) / 2;
          c.n = static_cast<uint8_t>(mid);
          if (holds()) last = mid - 1;
          else first = mid + 1;
        }
        return first;
      };
      const uint32_t lo = firstWhere(7, 125, [&] { return vcoKHz(c) >= vcoMinKHz_; });
      const uint32_t hi = firstWhere(lo, 125, [&] { return vcoKHz(c) > vcoMaxKHz_; }) - 1;
      if (lo > hi) continue;
      const uint32_t reach = firstWhere(lo, hi, [&] { return divided(c) >= kHz; });
      for (uint32_t n = reach > lo ? reach - 1 : lo; n <= std::min(reach, hi); ++n) {
        c.n = static_cast<uint8_t>(n);
        const uint32_t out = divided(c);
        const uint32_t error = out > kHz ? out - kHz : kHz - out;
        if (error < best) {
          best = error;
          pll.m = c.m, pll.n = c.n, pll.p = c.p;
        }
      }
    }
}

bool OrbPlls::handles(uint8_t index) const {
  if (index >= PIXEL_M && index <= PIXEL_STATUS) return (index & 3) != 3 || index == PIXEL_STATUS;
  if (index >= SYSTEM_M && index <= SYSTEM_STATUS) return true;
  return layout_.pllNew && index >= VIDEO_STATUS && index <= VIDEO_N;
}

OrbPlls::Pll* OrbPlls::pllAt(uint8_t index, int& field) {
  if (index >= PIXEL_M && index < PIXEL_STATUS && (index & 3) != 3) {
    field = index & 3;
    return &pixel_[(index - PIXEL_M) / 4];
  }
  if (index >= SYSTEM_M && index <= SYSTEM_P) {
    field = index - SYSTEM_M;
    return &system_;
  }
  if (layout_.pllNew && (index == VIDEO_M || index == VIDEO_N || index == VIDEO_P)) {
    field = index == VIDEO_M ? 0 : index == VIDEO_N ? 1 : 2;
    return &video_;
  }
  return nullptr;
}

uint8_t OrbPlls::read(uint8_t index) {
  if (index == PIXEL_STATUS) return locked(selectedPixelPll()) ? LOCKED : 0;
  if (index == SYSTEM_STATUS) return locked(system_) ? LOCKED : 0;
  if (index == VIDEO_STATUS) return locked(video_) ? LOCKED : 0;
  int field = 0;
  const Pll* pll = pllAt(index, field);
  if (!pll) return 0;
  return field == 0 ? pll->m : field == 1 ? pll->n : pll->p;
}

void OrbPlls::write(uint8_t index, uint8_t value) {
  int field = 0;
  Pll* pll = pllAt(index, field);
  if (!pll) return;  // the status registers are read-only
  (field == 0 ? pll->m : field == 1 ? pll->n : pll->p) = value;
  startSettling(*pll);
  clocksMayHaveChanged();
}

int OrbPlls::pixelSet() const {
  const int set = board_.miscOutput() >> 2 & 3;
  return set == 3 ? 2 : set;
}

uint32_t OrbPlls::vcoKHz(const Pll& pll) const {
  const uint64_t divisor = pll.m + 1u;
  const uint64_t multiplier = layout_.pllNew ? 2u * pll.n + 4 : pll.n + 1u;
  return static_cast<uint32_t>((multiplier * fRef_ + divisor / 2) / divisor);
}

bool OrbPlls::vcoInRange(const Pll& pll) const {
  const uint32_t vco = vcoKHz(pll);
  return vco >= vcoMinKHz_ && vco <= vcoMaxKHz_;
}

bool OrbPlls::locked(const Pll& pll) const {
  return !pll.neverLocks && vcoInRange(pll) && pll.settled;
}

uint32_t OrbPlls::output(const Pll& pll) const { return locked(pll) ? divided(pll) : 0; }

uint32_t OrbPlls::divided(const Pll& pll) const {
  const uint32_t vco = vcoKHz(pll);
  if (!layout_.pllNew) return vco / ((pll.p & 7) + 1u);
  if (pll.p & P_BYPASS) return vco;
  return vco >> ((pll.p & 7) + 1);
}

uint32_t OrbPlls::pixelClockKHz(int set) const { return set >= 0 && set < 3 ? output(pixel_[set]) : 0; }

uint32_t OrbPlls::sourceKHz(uint32_t code) const {
  switch (code) {
    case 0: return layout_.busClockKHz;
    case 2: return pixelClockKHz(pixelSet());
    case 3:
      if (!layout_.sourcesInOption3) return systemPllKHz();
      return layout_.pllNew ? videoPllKHz() : AGP_DLL_KHZ;
    default: return systemPllKHz();
  }
}

// The share of its source a clock gets, in ninetieths (90 = undivided).
uint32_t OrbPlls::ratioNinetieths(int clock) const {
  const uint32_t option = board_.configDword(0x40);
  auto bit = [](uint32_t v, int n) { return ((v >> n) & 1) != 0; };
  switch (layout_.dividers) {
    case OrbClockDividers::Garnet:
      if (clock == 0) return bit(option, 3) ? 90 : 30;
      return clock == 1 ? (bit(option, 4) ? 90 : 45) : 90;
    case OrbClockDividers::Jasper:
      if (clock == 0) return bit(option, 3) ? 30 : 45;
      return clock == 1 ? (bit(option, 4) ? 90 : 45) : 90;
    case OrbClockDividers::Marble: {
      const uint32_t option2 = board_.configDword(0x50);
      if (clock == 0) return marbleRatio(bit(option2, 14), bit(option, 3));
      if (clock == 1) return marbleRatio(bit(option2, 15), bit(option, 4));
      return marbleRatio(bit(option2, 16), bit(option2, 17));
    }
    case OrbClockDividers::Option3: {
      static const int shifts[] = {3, 13, 23};
      return option3Ratio(board_.configDword(0x54) >> shifts[clock] & 7);
    }
    case OrbClockDividers::None: return 90;
  }
  return 90;
}

OrbPlls::SystemClocks OrbPlls::systemClocks() const {
  const uint32_t option = board_.configDword(0x40);
  SystemClocks c;
  if (option & 4) return c;  // system clocks stopped
  uint32_t out[3];
  for (int clock = 0; clock < 3; ++clock) {
    static const int shifts[] = {0, 10, 20};
    const uint32_t code = layout_.sourcesInOption3 ? board_.configDword(0x54) >> shifts[clock] & 3 : option & 3;
    out[clock] = static_cast<uint32_t>(static_cast<uint64_t>(sourceKHz(code)) * ratioNinetieths(clock) / 90);
  }
  c.gclk = out[0], c.mclk = out[1], c.wclk = out[2];
  return c;
}

void OrbPlls::clocksMayHaveChanged() {
  const SystemClocks now = systemClocks();
  if (now == shown_) return;
  shown_ = now;
  board_.clocksChanged();
  char text[128];
  std::snprintf(text, sizeof text, "clocks %s GCLK %u kHz MCLK %u kHz WCLK %u kHz", where_.c_str(), now.gclk, now.mclk,
                now.wclk);
  m_.trace.note(text);
}

std::vector<std::pair<uint8_t, uint32_t>> OrbPlls::postConfig() const {
  if (layout_.sourcesInOption3) {
    // GCLK, MCLK and WCLK on the system PLL, each at half its rate.
    const uint32_t half = 3;
    return {{0x54, 1u | half << 3 | 1u << 10 | half << 13 | 1u << 20 | half << 23}};
  }
  return {{0x40, 1u}};  // the system clocks on the system PLL
}

}  // namespace bench
