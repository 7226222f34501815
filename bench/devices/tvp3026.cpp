#include "bench/devices/tvp3026.h"

#include <algorithm>

namespace bench {

namespace {
constexpr uint8_t kFirstData = 0x2D, kLastData = 0x2F;
constexpr uint8_t kEnable = 0x80, kLockBit = 0x40;

bool listed(const std::vector<std::string>& list, const char* name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

Tvp3026::Tvp3026(Board& board, Clock& clock, uint8_t id, uint8_t revision, const PllFaults& faults)
    : ExternalRamdac(board, id, revision), clock_(clock), faults_(faults) {
  boot();
}

void Tvp3026::powerOn() {
  ExternalRamdac::powerOn();
  plls_ = {};
  memoryOnPixelPll_ = false;
  boot();
}

void Tvp3026::boot() {
  plls_[kPixel].neverLocks = listed(faults_.pllNeverLocks, "pixel");
  plls_[kMemory].neverLocks = listed(faults_.pllNeverLocks, "memory");
  plls_[kLoop].neverLocks = listed(faults_.pllNeverLocks, "loop");
  // The board has run since power-on: the video BIOS left the memory clock
  // on its PLL; the pixel and loop PLLs are off while VGA runs on the
  // crystals.
  programPost(kMemory, kPostMemoryKHz);
  indexed_[kClockCtl] = 0x18;
  // PLLs that lose their lock once the board has warmed up.
  for (const PllLoss& loss : faults_.pllLosesLock) {
    const int pll = loss.pll == "pixel" ? kPixel : loss.pll == "memory" ? kMemory : loss.pll == "loop" ? kLoop : -1;
    if (pll < 0) continue;
    clock_.schedule(loss.afterMs * 1'000'000, [this, pll] {
      plls_[static_cast<size_t>(pll)].neverLocks = true;
      board_.dacChanged();
      board_.dacClocksChanged();
    });
  }
}

void Tvp3026::startSettling(PllState& pll) {
  pll.settled = false;
  clock_.cancel(pll.settling);
  pll.settling = clock_.scheduleIn(kLockNs, [this, &pll] {
    pll.settled = true;
    board_.dacChanged();
    board_.dacClocksChanged();
  });
}

void Tvp3026::programPost(Pll pll, uint32_t kHz) {
  PllState& s = plls_[pll];
  uint32_t best = UINT32_MAX;
  for (uint8_t p = 0; p < 4; ++p)
    for (uint8_t n = 40; n <= 62; ++n)
      for (uint8_t m = 1; m <= 62; ++m) {
        const uint32_t vco = static_cast<uint32_t>(8ull * kRefKHz * (65 - m) / (65 - n));
        if (vco < kVcoMinKHz || vco > kVcoMaxKHz) continue;
        const uint32_t out = vco >> p, error = out > kHz ? out - kHz : kHz - out;
        if (error < best) best = error, s.reg = {static_cast<uint8_t>(0xC0 | n), m, static_cast<uint8_t>(kEnable | p)};
      }
  s.settled = true;
}

void Tvp3026::setPointer(int pll, int value) {
  const int shift = 2 * pll;
  indexed_[kPllAddress] = static_cast<uint8_t>((indexed_[kPllAddress] & ~(3 << shift)) | (value & 3) << shift);
}

// Pixel and memory PLL: VCO = 8 x ref x (65 - m) / (65 - n). The loop PLL
// takes the pixel clock as its reference: VCO = fpixel x (65 - m) / (65 - n)
// x 2^(p + 1) x (q + 1), q being the loop divider in clock control bits 0-2.
uint32_t Tvp3026::vcoKHz(Pll pll) const {
  const auto& r = plls_[pll].reg;
  const uint64_t n = r[0] & 0x3F, m = r[1] & 0x3F, p = r[2] & 3;
  if (pll != kLoop) return static_cast<uint32_t>(8 * kRefKHz * (65 - m) / (65 - n));
  const uint64_t q = indexed_[kClockCtl] & 7;
  return static_cast<uint32_t>(programmedKHz(kPixel) * (65 - m) / (65 - n) * (2ull << p) * (q + 1));
}

bool Tvp3026::running(Pll pll) const {
  const PllState& s = plls_[pll];
  if (!(s.reg[2] & kEnable) || s.neverLocks) return false;
  if (pll == kLoop && !running(kPixel)) return false;
  const uint32_t vco = vcoKHz(pll);
  return vco >= kVcoMinKHz && vco <= kVcoMaxKHz;
}

uint32_t Tvp3026::programmedKHz(Pll pll) const {
  if (!running(pll)) return 0;
  if (pll == kLoop) return vcoKHz(pll);
  return vcoKHz(pll) >> (plls_[pll].reg[2] & 3);
}

// The loop PLL follows the pixel clock: it holds its lock only while its
// reference does.
bool Tvp3026::locked(Pll pll) const {
  if (pll == kLoop && !locked(kPixel)) return false;
  return running(pll) && plls_[pll].settled;
}

uint32_t Tvp3026::outputKHz(Pll pll) const { return locked(pll) ? programmedKHz(pll) : 0; }

uint32_t Tvp3026::memoryClockKHz() const { return outputKHz(memoryOnPixelPll_ ? kPixel : kMemory); }

uint8_t Tvp3026::readIndexed(uint8_t index) {
  if (index < kFirstData || index > kLastData) return ExternalRamdac::readIndexed(index);
  const int pll = index - kFirstData;
  const int at = pointer(pll);
  // The pointer stays on the status, so repeated reads can poll for lock.
  if (at == 3) return locked(static_cast<Pll>(pll)) ? kLockBit : 0;
  setPointer(pll, at + 1);
  return plls_[pll].reg[at];
}

void Tvp3026::writeIndexed(uint8_t index, uint8_t value) {
  if (index < kFirstData || index > kLastData) {
    ExternalRamdac::writeIndexed(index, value);
    if (index == kClockCtl) {
      const int source = (value >> 3) & 3;
      if (source == 1 || source == 3) memoryOnPixelPll_ = source == 1;
      board_.dacClocksChanged();
    }
    return;
  }
  const int pll = index - kFirstData;
  const int at = pointer(pll);
  if (at == 3) return;  // the status is read-only
  plls_[pll].reg[at] = value;
  startSettling(plls_[pll]);
  // A new reference unlocks the loop PLL as well.
  if (pll == kPixel) startSettling(plls_[kLoop]);
  setPointer(pll, at + 1);
  board_.dacClocksChanged();
}

}  // namespace bench
