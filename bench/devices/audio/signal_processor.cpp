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
  slotsOut_ = slotsIn_ = {};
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
      const PcmFrame adc = analog_.frame(link_.outputSlotsValid() ? &out : nullptr, clock_.ns());
      slotsIn_ = link_.inputSlotsValid() ? adc : PcmFrame{};
    }
  }
  wantFrames();
}

// One frame of the program: from instruction 0 to WAIT, within the frame's
// cycle budget.
void SignalProcessor::execute() {
  namespace isa = sp;
  const uint64_t budget = (frameTimer_ & 0xFFFF) + 1;
  const SpMemory::Program program = memory_.program();
  uint32_t pc = 0;
  for (uint64_t cycle = 0; cycle < budget; ++cycle) {
    const isa::Instruction i = program.instruction(pc++);
    const uint32_t a = r_[i.ra], b = r_[i.rb], d = r_[i.rd];
    const uint32_t imm = i.imm, simm = static_cast<uint32_t>(i.signedImm());
    uint32_t result = d;
    switch (i.op) {
      case isa::kNop: continue;
      case isa::kWait: return;
      case isa::kAdd: result = a + b; break;
      case isa::kSub: result = a - b; break;
      case isa::kAnd: result = a & b; break;
      case isa::kOr: result = a | b; break;
      case isa::kXor: result = a ^ b; break;
      case isa::kShl: result = a << (b & 31); break;
      case isa::kShr: result = a >> (b & 31); break;
      case isa::kSar: result = static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)); break;
      case isa::kMulq:
        result = static_cast<uint32_t>(
            saturate16((int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b) + 0x4000) >> 15));
        break;
      case isa::kAddi: result = a + simm; break;
      case isa::kAndi: result = a & imm; break;
      case isa::kOri: result = a | imm; break;
      case isa::kXori: result = a ^ imm; break;
      case isa::kShli: result = a << (imm & 31); break;
      case isa::kShri: result = a >> (imm & 31); break;
      case isa::kSari: result = static_cast<uint32_t>(static_cast<int32_t>(a) >> (imm & 31)); break;
      case isa::kLd: result = memory_.dataWord(a + simm); break;
      case isa::kSt: memory_.setDataWord(a + simm, d); continue;
      case isa::kBeq: if (d == a) pc = imm; continue;
      case isa::kBne: if (d != a) pc = imm; continue;
      case isa::kBlt: if (static_cast<int32_t>(d) < static_cast<int32_t>(a)) pc = imm; continue;
      case isa::kBge: if (static_cast<int32_t>(d) >= static_cast<int32_t>(a)) pc = imm; continue;
      case isa::kJmp: pc = imm; continue;
      case isa::kIn: result = in(imm); break;
      case isa::kOut: out(imm, d); continue;
      default:  // an illegal instruction stops the processor until it is reset
        halted_ = true;
        return;
    }
    if (i.rd != 0) r_[i.rd] = result;
  }
}

uint32_t SignalProcessor::in(uint32_t port) const {
  switch (port) {
    case sp::kPortSlot3In: return static_cast<uint32_t>(int32_t{slotsIn_.left});
    case sp::kPortSlot4In: return static_cast<uint32_t>(int32_t{slotsIn_.right});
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
