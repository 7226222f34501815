// The drawing engine's FIFO, its registers, and the start of an operation
// with the faults of the unit that runs it.
#include "bench/devices/orb/drawing_engine.h"

#include <algorithm>
#include <stdexcept>

#include "bench/devices/orb/engine_regs.h"

namespace bench {

using namespace engine_regs;

DrawingEngine::DrawingEngine(Wiring wiring) : w_(std::move(wiring)) {
  if (!w_.clock || !w_.memory || !w_.drew) throw std::invalid_argument("drawing engine without its clock, memory or display");
}

DrawingEngine::~DrawingEngine() {
  if (event_) w_.clock->cancel(event_);
  if (held_) w_.memory->hold(nullptr);
}

void DrawingEngine::writeRegister(uint32_t index, uint32_t value) {
  enqueue({false, static_cast<uint8_t>(index), value});
}

void DrawingEngine::writeData(uint32_t word) {
  // The words of an image load the engine takes as they come.
  if (state_ == kLoading && fifo_.empty()) loadWord(word);
  else enqueue({true, 0, word});
}

// A write into a full FIFO holds the bus until the engine frees an entry; when
// nothing will ever free one (the engine waits for the host), the write is lost.
void DrawingEngine::enqueue(Entry e) {
  if (fifo_.empty() && accepts(e)) {
    take(e);
    return;
  }
  while (fifo_.size() >= kFifoEntries) {
    if (!event_) return;
    w_.clock->advanceTo(std::max(eventAt_, w_.clock->ns()));
  }
  if (fifo_.empty() && accepts(e)) take(e);
  else fifo_.push_back(e);
}

bool DrawingEngine::accepts(const Entry& e) const {
  if (state_ == kIdle) return true;
  return state_ == kLoading && e.data;
}

void DrawingEngine::take(const Entry& e) {
  if (!e.data) applyRegister(e.index, e.value);
  else if (state_ == kLoading) loadWord(e.value);
  // Data words outside an image load are dropped.
}

void DrawingEngine::drain() {
  while (!fifo_.empty() && accepts(fifo_.front())) {
    const Entry e = fifo_.front();
    fifo_.pop_front();
    take(e);
  }
}

void DrawingEngine::applyRegister(uint32_t index, uint32_t value) {
  bool startWrite = index >= START && index < 0x80;
  const uint32_t r = startWrite ? index - START : index;
  regs_[r] = value;
  if (r == DWGCTL && w_.quirks.dwgctlStarts) startWrite = true;
  if (r == MACCESS && !w_.quirks.maccessCommit) maccess_ = value;
  if (r == MACCESS_COMMIT && w_.quirks.maccessCommit && (value & 1)) maccess_ = regs_[MACCESS];
  if (r == LEN && (value & 0xFFFF) == 0xCAFE) autolineLatched_ = false;
  switch (r) {
    case CLIPXBOUND:
      regs_[CLIPLEFT] = value & 0x7FF;
      regs_[CLIPRIGHT] = (value >> 16) & 0x7FF;
      break;
    case FILLXBOUND:
      regs_[FILLLEFT] = value & 0xFFFF;
      regs_[FILLRIGHT] = value >> 16;
      break;
    case YDSTCOUNT:
      regs_[YDEST] = static_cast<uint32_t>(s16(value >> 16));
      regs_[LEN] = value & 0xFFFF;
      break;
    default: break;
  }
  if (startWrite) start();
}

void DrawingEngine::start() {
  opStart_ = anchorNs_ = w_.clock->ns();
  anchorWork_ = 0;
  clockKHz_ = clockKHz();
  touched_ = read_ = written_ = words_ = 0;
  pending_.clear();
  logged_ = 0;
  landed_ = 0;
  workKnown_ = false;
  named_ = false;
  fills_ = false;
  loading_ = (regs_[DWGCTL] & 0xF) == kLoad;
  s_ = surface();
  const uint32_t opcode = regs_[DWGCTL] & 0xF;
  opFaults(opcode);
  std::string name;
  switch (opcode) {
    case kLineOpen:
    case kLineClosed:
      line();
      name = opcode == kLineOpen ? "line" : "line-closed";
      break;
    case kAutoOpen:
    case kAutoClosed:
      autoline();
      name = opcode == kAutoOpen ? "autoline" : "autoline-closed";
      break;
    case kTrap:
      trapezoid();
      name = (regs_[DWGCTL] & (kArZero | kSignsZero)) == (kArZero | kSignsZero) ? "rect" : "trap";
      break;
    case kBlit:
      blit();
      name = "blit";
      break;
    case kLoad:
      name_ = s_.rstr ? "iload-rstr" : "iload";
      beginLoad();
      return;
    case kDump: beginDump(); return;
    default:  // not a 2D operation: nothing is drawn
      finishAfter(kSetupNs);
      return;
  }
  if (s_.rstr) name += "-rstr";
  name_ = name;
  holdOrTakeBack(0);
  finishAfter(workSoFar());
}

namespace {

// The unit that runs an operation, as fault records name it.
const char* unitOf(uint32_t opcode) {
  switch (opcode) {
    case kLineOpen:
    case kLineClosed: return "lines";
    case kAutoOpen:
    case kAutoClosed: return "autolines";
    case kTrap: return "trapezoids";
    case kBlit: return "blits";
    case kLoad: return "image-load";
    case kDump: return "image-dump";
    default: return "";
  }
}

// One fault of the unit: a bit of its output forced (`bitsAnd`, `bitsOr`),
// or its end points.
void applyFault(const EngineFault& f, uint32_t& bitsAnd, uint32_t& bitsOr, int& endPoint) {
  if (f.kind == "stuck-bit") {
    const uint32_t bit = 1u << (f.bit & 31);
    bitsAnd &= ~bit;
    if (f.value) bitsOr |= bit;
  } else if (f.kind == "end-point-dropped") {
    endPoint = -1;
  } else if (f.kind == "end-point-drawn") {
    endPoint = 1;
  }
}

}  // namespace

// The faults of the unit that runs `opcode`, as they stand at its start; a
// raster-unit fault acts on every operation with a raster operation.
void DrawingEngine::opFaults(uint32_t opcode) {
  stuckAnd_ = ropAnd_ = ~0u;
  stuckOr_ = ropOr_ = 0;
  endPoint_ = opcode <= kAutoClosed && w_.dropsLastPixel ? -1 : 0;
  const char* unit = unitOf(opcode);
  for (const EngineFault& f : w_.faults) {
    if (w_.clock->ns() < f.afterMs * 1'000'000) continue;
    const bool raster = f.unit == "raster" && s_.rstr;
    if (raster) applyFault(f, ropAnd_, ropOr_, endPoint_);
    else if (f.unit == unit) applyFault(f, stuckAnd_, stuckOr_, endPoint_);
  }
}

}  // namespace bench
