#include "bench/devices/audio/ac_link.h"

#include <algorithm>

namespace bench {

namespace {
constexpr FaultKey<AcLinkFaults> kFaultKeys[] = {
    flagKey<&AcLinkFaults::codecNeverReady>("codec_never_ready", "the codec never reports ready"),
    flagKey<&AcLinkFaults::inputSlotsNeverValid>("input_slots_never_valid",
                                                 "the codec's input slots never become valid"),
    flagKey<&AcLinkFaults::codecStopsAnswering>(
        "codec_stops_answering",
        "the codec takes no more commands once bring-up marks the output slots valid (its last step); ready and input "
        "slots go on, so the mixer set-up fails"),
};
}  // namespace

std::span<const FaultKey<AcLinkFaults>> AcLinkFaults::faultKeys() { return kFaultKeys; }

namespace {
// AC-link control bits (BA0 0x460).
constexpr uint32_t kResetReleased = 0x01, kSync = 0x02, kValidFrame = 0x04, kCommandValid = 0x08, kRead = 0x10;
uint64_t later(uint64_t a, uint64_t b) { return std::max(a, b); }
uint64_t since(bool on, uint64_t was, uint64_t now) { return on ? (was == AcLink::kNever ? now : was) : AcLink::kNever; }
}  // namespace

AcLink::AcLink(const Clock& clock, const AcLinkFaults& faults) : clock_(clock), faults_(faults), codec_(clock) {}

void AcLink::powerOn() {
  codec_.reset();
  clocksOn_ = false;
  serialControl_ = outputConfig_ = inputConfig_ = 0;
  fifoAddress_ = fifoData_ = 0;
  fifoBusyUntil_ = 0;
  fifo_.fill(0);
  control_ = outputSlots_ = 0;
  commandAddress_ = commandData_ = statusData_ = 0;
  resetReleased_ = syncSince_ = portOnSince_ = validSince_ = kNever;
  commandPending_ = commandIsRead_ = commandsHung_ = false;
  commandDoneAt_ = statusValidAt_ = kNever;
}

// The codec reports ready in the tag slot of its frames: it must be out of
// reset long enough, and the controller must run the link.
uint64_t AcLink::codecReadyAt() const {
  if (faults_.codecNeverReady || resetReleased_ == kNever || syncSince_ == kNever || portOnSince_ == kNever)
    return kNever;
  return later(resetReleased_ + kCodecStartupNs, later(syncSince_, portOnSince_));
}

// Slots 3 and 4 arrive valid once frames are valid and the ADC samples.
uint64_t AcLink::slotsValidAt() const {
  uint64_t t = later(codecReadyAt(), later(validSince_, codec_.adcReadyAt()));
  if (faults_.inputSlotsNeverValid || t == kNever) return kNever;
  return nextFrame(t);
}

void AcLink::finishCommand() {
  if (!commandPending_ || now() < commandDoneAt_) return;
  commandPending_ = false;
  if (commandIsRead_) {
    statusData_ = codec_.read(static_cast<uint8_t>(commandAddress_));
    statusValidAt_ = commandDoneAt_ + kFrameNs;
  } else {
    codec_.write(static_cast<uint8_t>(commandAddress_), static_cast<uint16_t>(commandData_));
  }
}

void AcLink::setControl(uint32_t value) {
  const uint64_t t = now();
  // Releasing the link reset ends the codec's cold reset: registers at their
  // defaults, every section starting to power up.
  if ((value & kResetReleased) && resetReleased_ == kNever) {
    codec_.reset();
    commandsHung_ = false;
  }
  resetReleased_ = since(value & kResetReleased, resetReleased_, t);
  syncSince_ = since(value & kSync, syncSince_, t);
  validSince_ = since(value & kValidFrame, validSince_, t);
  control_ = value & ~kCommandValid;
  commandPending_ = false;
  if (value & kCommandValid) {
    // The command goes out in the next frame, if the link runs.
    commandPending_ = true;
    commandIsRead_ = value & kRead;
    uint64_t ready = codecReadyAt();
    commandDoneAt_ = ready == kNever || commandsHung_ ? kNever : nextFrame(later(t, ready)) + kFrameNs;
    statusValidAt_ = kNever;
  }
}

void AcLink::setClocks(bool on) {
  if (on && !clocksOn_ && fifoBusyUntil_ == kNever) fifoBusyUntil_ = now() + kFrameNs;
  clocksOn_ = on;
}

uint32_t AcLink::read(uint32_t offset) {
  finishCommand();
  const uint64_t t = now();
  switch (offset) {
    case 0x420: return serialControl_;
    case 0x428: return outputConfig_;
    case 0x42C: return inputConfig_;
    case 0x440: return t < fifoBusyUntil_ ? 0x02 : 0x00;
    case 0x448: return fifoAddress_;
    case 0x450: return fifoData_;
    case 0x460: return control_ | (commandPending_ ? kCommandValid : 0);
    case 0x464: return (t >= codecReadyAt() ? 0x01 : 0) | (t >= statusValidAt_ ? 0x02 : 0);
    case 0x468: return outputSlots_;
    case 0x46C: return commandAddress_;
    case 0x470: return commandData_;
    case 0x474: return t >= slotsValidAt() ? 0x03 : 0x00;
    case 0x47C:
      statusValidAt_ = kNever;  // reading the data consumes it
      return statusData_;
    default: return 0;
  }
}

void AcLink::write(uint32_t offset, uint32_t value) {
  finishCommand();
  switch (offset) {
    case 0x420:
      serialControl_ = value & 0x03;
      portOnSince_ = since(value & 0x01, portOnSince_, now());
      break;
    case 0x428: outputConfig_ = value; break;
    case 0x42C: inputConfig_ = value; break;
    case 0x444:
      if (value & 0x02) {  // write the FIFO entry at the current address
        fifo_[fifoAddress_ & 0xFF] = fifoData_;
        fifoBusyUntil_ = clocksOn_ ? now() + kFrameNs : kNever;
      }
      break;
    case 0x448: fifoAddress_ = value & 0xFF; break;
    case 0x450: fifoData_ = value; break;
    case 0x460: setControl(value & 0x1F); break;
    case 0x468:
      outputSlots_ = value & 0x3FF;
      // A codec with a faulty command decoder loses it once data flows.
      if ((outputSlots_ & 0x3) == 0x3 && faults_.codecStopsAnswering) commandsHung_ = true;
      break;
    case 0x46C: commandAddress_ = value & 0x7F; break;
    case 0x470: commandData_ = value & 0xFFFF; break;
    default: break;
  }
}

}  // namespace bench
