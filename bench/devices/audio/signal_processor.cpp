#include "bench/devices/audio/signal_processor.h"

#include <algorithm>

#include "bench/devices/audio/sp_isa.h"

namespace bench {

namespace {
constexpr FaultKey<SignalProcessorFaults> kFaultKeys[] = {
    flagKey<&SignalProcessorFaults::spNeverStarts>("sp_never_starts", "the signal processor does not start when asked"),
    flagKey<&SignalProcessorFaults::spNeverStops>(
        "sp_never_stops", "the signal processor ignores the stop request: its stop-at-frame bit never clears"),
};
}  // namespace

std::span<const FaultKey<SignalProcessorFaults>> SignalProcessorFaults::faultKeys() { return kFaultKeys; }

namespace {
// Control registers (offsets from 0x30000).
constexpr uint32_t kSpcr = 0x00, kDebugIndex = 0x04, kTrapWrite = 0x0C, kDmaStatus = 0x2C, kFrameTimer = 0x30;
constexpr uint32_t kRun = 0x01, kStopAtFrame = 0x02, kRunAtFrame = 0x04, kReset = 0x40;
constexpr uint32_t kFirstTrap = 0x500;

int32_t saturate16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }
}  // namespace

SignalProcessor::SignalProcessor(Clock& clock, SpMemory& memory, AcLink& link, AnalogPath& analog, SpDma& dma,
                                 const SignalProcessorFaults& faults)
    : clock_(clock), memory_(memory), link_(link), analog_(analog), dma_(dma), faults_(faults) {}

uint32_t SignalProcessor::read(uint32_t offset) const {
  switch (offset - SpMemory::kControl) {
    case kSpcr: return spcr_;
    case kDebugIndex: return debugIndex_;
    case kDmaStatus: return dma_.status();
    case kFrameTimer: return frameTimer_;
    default: return 0;
  }
}

void SignalProcessor::write(uint32_t offset, uint32_t value) {
  switch (offset - SpMemory::kControl) {
    case kSpcr:
      spcr_ = value;
      if (value & kReset) reset();
      else wantFrames();
      break;
    case kDebugIndex: debugIndex_ = value; break;
    case kTrapWrite:  // the trap register the debug index names
      if (debugIndex_ >= kFirstTrap && debugIndex_ < kFirstTrap + traps_.size()) traps_[debugIndex_ - kFirstTrap] = value;
      break;
    case kFrameTimer: frameTimer_ = value; break;
    default: break;
  }
}

void SignalProcessor::powerOn() {
  reset();
  dma_.powerOn();
  spcr_ = frameTimer_ = 0;
}

void SignalProcessor::reset() {
  clock_.cancel(frameEvent_);
  frameEvent_ = 0;
  started_ = halted_ = false;
  r_.fill(0);
  traps_.fill(0);
  debugIndex_ = 0;
  slotsOut_ = {};
  slotsIn_ = {};
  dma_.reset();
}

// The sequencer acts at frame boundaries while the processor runs or a
// start or stop waits for one. A processor that never starts needs none.
void SignalProcessor::wantFrames() {
  const bool starting = (spcr_ & kRun) && !faults_.spNeverStarts;
  if (frameEvent_ || !(started_ || starting || (spcr_ & kStopAtFrame))) return;
  const uint64_t next = (clock_.ns() / AcLink::kFrameNs + 1) * AcLink::kFrameNs;
  frameEvent_ = clock_.schedule(next, [this] { frame(); });
}

void SignalProcessor::frame() {
  frameEvent_ = 0;
  // Without the link's frame sync nothing happens; the sequencer waits.
  if (link_.framesRunning()) {
    // A processor with a broken stop logic ignores the stop and runs on.
    if ((spcr_ & kStopAtFrame) && !faults_.spNeverStops) spcr_ &= ~(kStopAtFrame | kRun);
    if (!(spcr_ & kRun)) {
      started_ = false;
    } else if (!started_ && !faults_.spNeverStarts) {
      started_ = true;
      spcr_ &= ~kRunAtFrame;
    }
    if (started_) {
      if (!halted_) execute();
      // The output slots leave at the end of the frame (a stopped processor
      // sends silence); the ADC's sample of this frame arrives in the input
      // slots of the next.
      const PcmFrame out = halted_ ? PcmFrame{} : slotsOut_;
      const AdcSample adc = analog_.frame(link_.outputSlotsValid() ? &out : nullptr, clock_.ns());
      slotsIn_ = link_.inputSlotsValid() ? adc : AdcSample{};
    }
  }
  wantFrames();
}

// One frame of the program: from instruction 0 to WAIT, within the frame's
// cycle budget. The registers are worked on in a local copy (with the sink
// that takes writes to r0), written back when the frame's work ends.
void SignalProcessor::execute() {
  namespace isa = sp;
  const uint64_t budget = (frameTimer_ & 0xFFFF) + 1;
  const SpMemory::Step* const program = memory_.program();
  std::array<uint32_t, isa::kRegisters + 1> r;
  std::copy(r_.begin(), r_.end(), r.begin());
  uint32_t pc = 0;
  for (uint64_t cycle = 0; cycle < budget; ++cycle) {
    const SpMemory::Step& i = program[pc++];
    const uint32_t a = r[i.ra], k = i.operand;
    uint32_t& w = r[i.written];
    switch (i.op) {
      case isa::kNop: continue;
      case isa::kWait: cycle = budget; continue;
      case isa::kAdd: w = a + r[i.rb]; continue;
      case isa::kSub: w = a - r[i.rb]; continue;
      case isa::kAnd: w = a & r[i.rb]; continue;
      case isa::kOr: w = a | r[i.rb]; continue;
      case isa::kXor: w = a ^ r[i.rb]; continue;
      case isa::kShl: w = a << (r[i.rb] & 31); continue;
      case isa::kShr: w = a >> (r[i.rb] & 31); continue;
      case isa::kSar: w = static_cast<uint32_t>(static_cast<int32_t>(a) >> (r[i.rb] & 31)); continue;
      case isa::kMulq:
        w = static_cast<uint32_t>(
            saturate16((int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(r[i.rb]) + 0x4000) >> 15));
        continue;
      case isa::kAddi: w = a + k; continue;
      case isa::kAndi: w = a & k; continue;
      case isa::kOri: w = a | k; continue;
      case isa::kXori: w = a ^ k; continue;
      case isa::kShli: w = a << k; continue;
      case isa::kShri: w = a >> k; continue;
      case isa::kSari: w = static_cast<uint32_t>(static_cast<int32_t>(a) >> k); continue;
      case isa::kLd: w = memory_.dataWord(a + k); continue;
      case isa::kSt: memory_.setDataWord(a + k, r[i.rd]); continue;
      case isa::kBeq: if (r[i.rd] == a) pc = k; continue;
      case isa::kBne: if (r[i.rd] != a) pc = k; continue;
      case isa::kBlt: if (static_cast<int32_t>(r[i.rd]) < static_cast<int32_t>(a)) pc = k; continue;
      case isa::kBge: if (static_cast<int32_t>(r[i.rd]) >= static_cast<int32_t>(a)) pc = k; continue;
      case isa::kJmp: pc = k; continue;
      case isa::kIn: w = in(k); continue;
      case isa::kOut: out(k, r[i.rd]); continue;
      default:  // an illegal instruction stops the processor until it is reset
        halted_ = true;
        cycle = budget;
        continue;
    }
  }
  std::copy(r.begin(), r.begin() + isa::kRegisters, r_.begin());
}

uint32_t SignalProcessor::in(uint32_t port) {
  switch (port) {
    case sp::kPortSlot3In: return static_cast<uint32_t>(int32_t{slotsIn_.pcm().left});
    case sp::kPortSlot4In: return static_cast<uint32_t>(int32_t{slotsIn_.pcm().right});
    case sp::kPortDmaCount: return dma_.busy() ? 1 : 0;
    default: return 0;
  }
}

void SignalProcessor::out(uint32_t port, uint32_t value) {
  switch (port) {
    case sp::kPortSlot3Out: slotsOut_.left = static_cast<int16_t>(value & 0xFFFF); break;
    case sp::kPortSlot4Out: slotsOut_.right = static_cast<int16_t>(value & 0xFFFF); break;
    case sp::kPortDmaSource: dma_.setSource(value); break;
    case sp::kPortDmaHost: dma_.setHost(value); break;
    case sp::kPortDmaCount: dma_.start(value); break;
    default: break;
  }
}

}  // namespace bench
