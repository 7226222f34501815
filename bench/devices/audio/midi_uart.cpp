/*
 * Times sent MIDI bytes on the virtual clock and delivers them to the UART's own receive FIFO when
 * a loopback is in place. A write to 0x498 queues a byte with the time it ends; one event is kept
 * for the head of the queue, and sent() moves that byte on and schedules the next. Reads of 0x49C
 * take received bytes out, and changed_ lets the owner recompute its interrupt line.
 */
#include "bench/devices/audio/midi_uart.h"
#include "bench/devices/audio/audio_config.h"

namespace bench {

namespace {
constexpr FaultKey<MidiFaults> kFaultKeys[] = {
    flagKey<&MidiFaults::midiNoInterrupt>("midi_no_interrupt", "the MIDI port raises no interrupt"),
    integerKey<&MidiFaults::midiDataBit>("midi_data_bit", -1, 7,
                                         "that bit (0 to 7) of every byte the MIDI port receives reads 0; -1: none"),
    flagKey<&MidiFaults::midiTransmitFull>("midi_transmit_full",
                                           "the MIDI port's transmit-FIFO-full bit is stuck at 1: nothing can be sent"),
};
}  // namespace

std::span<const FaultKey<MidiFaults>> MidiFaults::faultKeys() { return kFaultKeys; }

namespace {
// Control bits (BA0 0x490).
constexpr uint32_t kTransmit = 0x01, kReceive = 0x02, kReceiveInterrupt = 0x04, kLoopback = 0x10, kReset = 0x20;
}  // namespace

MidiUart::MidiUart(Clock& clock, const AudioConfig& cfg, std::function<void()> changed)
    : clock_(clock), cfg_(cfg), changed_(std::move(changed)) {}

void MidiUart::powerOn() {
  control_ = 0;
  tx_.clear();
  rx_.clear();
  scheduleHead();
}

void MidiUart::scheduleHead() {
  // The old event goes first: one left behind after the queue is cleared would make sent() take
  // the front of an empty deque.
  clock_.cancel(headDone_);
  headDone_ = tx_.empty() ? 0 : clock_.schedule(tx_.front().doneAt, [this] { sent(); });
}

void MidiUart::sent() {
  headDone_ = 0;
  const uint8_t byte = tx_.front().byte;
  tx_.pop_front();
  const bool arrives = (control_ & kLoopback) || cfg_.midiExternalLoopback;
  const uint8_t stuck = cfg_.faults.midiDataBit >= 0 ? static_cast<uint8_t>(1u << cfg_.faults.midiDataBit) : 0;
  // Receiver and loopback are judged when the byte ends, not when it was queued. With 16 bytes
  // already waiting, the new one is dropped.
  if (arrives && (control_ & kReceive) && rx_.size() < kFifoDepth)
    rx_.push_back(static_cast<uint8_t>(byte & ~stuck));
  scheduleHead();
  changed_();
}

bool MidiUart::interruptPending() const {
  return !cfg_.faults.midiNoInterrupt && (control_ & kReceiveInterrupt) && !rx_.empty();
}

uint32_t MidiUart::read(uint32_t offset) {
  switch (offset) {
    case 0x490: return control_;
    case 0x494: {
      const bool full = tx_.size() >= kFifoDepth || cfg_.faults.midiTransmitFull;
      return (full ? 0x01 : 0) | (rx_.empty() ? 0x02 : 0);
    }
    case 0x49C: {
      if (rx_.empty()) return 0;
      uint8_t b = rx_.front();
      rx_.pop_front();
      changed_();
      return b;
    }
    default: return 0;
  }
}

void MidiUart::write(uint32_t offset, uint32_t value) {
  if (offset == 0x490) {
    // The reset bit is kept, so transmit writes are dropped until control is written without it.
    control_ = value & 0x3F;
    if (control_ & kReset) {
      tx_.clear();
      rx_.clear();
      scheduleHead();
    }
    changed_();
    return;
  }
  if (offset != 0x498 || (control_ & kReset) || !(control_ & kTransmit) || tx_.size() >= kFifoDepth) return;
  // Bytes follow back to back: one queued at 0 ns ends at 320000, and a second queued at 100000
  // ends at 640000.
  const uint64_t start = tx_.empty() ? clock_.ns() : tx_.back().doneAt;
  tx_.push_back({static_cast<uint8_t>(value), start + kByteNs});
  if (tx_.size() == 1) scheduleHead();
}

}  // namespace bench
