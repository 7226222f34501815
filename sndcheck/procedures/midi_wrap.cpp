// MIDI wrap: sends a byte through the chip's MIDI port in internal loopback
// and, when asked, through an external loopback connector; each byte must
// come back and raise the device's PCI interrupt.
#include "platform/platform.h"
#include "sndcheck/device/registers.h"
#include "sndcheck/device/timing.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/report.h"

// Sends up to two bytes round the MIDI port and gathers what went wrong as bits. runMidiTest puts
// its own handler on the device's interrupt line, resets the port and calls loopback, whose low
// bits come from sendAndCheck; it then puts the previous handler back and prints the verdict. The
// handler and the polling code share midiInterruptStatus: it is cleared before a byte goes out,
// filled by the handler and judged after the receive poll. It is volatile because it changes
// outside the normal flow of control.
volatile uint32_t midiInterruptStatus = 0;

namespace {

using namespace midi_bits;
constexpr uint32_t kMidiReset = 0x20, kMidiNormal = 0x00, kMidiInternal = 0x17, kMidiExternal = 0x07;
constexpr uint32_t kTransmitFull = 0x01, kReceiveEmpty = 0x02;
constexpr uint32_t kInterruptMidi = 1u << 20, kInterruptAsserted = 1u << 31;
constexpr uint32_t kInterruptsOnAndEoi = 3, kEoi = 2;
constexpr int kResetPolls = 1001, kSendPolls = 1000, kReceivePolls = 1001;
constexpr uint16_t kPicMaster = 0x20, kPicSlave = 0xA0;
constexpr uint8_t kEndOfInterrupt = 0x20;

// What the interrupt handler works on; set while the test runs.
SXHardware* handlerHw = nullptr;
int handlerIrq = 0;

// Saves the status word before ending the interrupt, for sendAndCheck to judge later. handlerHw is
// used unchecked, so it must be set before this is installed and cleared only after it is removed.
void midiInterruptHandler() {
  midiInterruptStatus = handlerHw->ReadRegister(kBa0InterruptStatus);
  handlerHw->WriteRegister(kBa0InterruptControl, kInterruptsOnAndEoi);
  if (handlerIrq >= 8) plat::outByte(kPicSlave, kEndOfInterrupt);
  plat::outByte(kPicMaster, kEndOfInterrupt);
}

bool receiveAvailable(SXHardware* hw) { return !(hw->ReadRegister(kBa0MidiStatus) & kReceiveEmpty); }

void midiReset(SXHardware* hw) {
  hw->WriteRegister(kBa0MidiControl, kMidiReset);
  hw->WriteRegister(kBa0MidiControl, kMidiNormal);
  hw->ReadRegister(kBa0MidiControl);
  // Running out of polls is no error here. If a byte does turn up after the reset, the next loop
  // drains it, so that it is not taken for the test byte.
  for (int i = 0; i < kResetPolls && !receiveAvailable(hw); ++i) {
  }
  for (int i = 0; i < kResetPolls && receiveAvailable(hw); ++i) hw->ReadRegister(kBa0MidiReceive);
}

bool midiSend(SXHardware* hw, uint8_t byte) {
  bool full = true;
  // full starts as true, so a transmitter that stays full for all 1000 polls ends in false with
  // nothing written.
  for (int i = 0; i < kSendPolls && full; ++i) full = hw->ReadRegister(kBa0MidiStatus) & kTransmitFull;
  if (full) return false;
  hw->WriteRegister(kBa0MidiTransmit, byte);
  return true;
}

uint32_t sendAndCheck(SXHardware* hw, uint8_t byte) {
  if (!midiSend(hw, byte)) return kNotSent;
  delayUnits(50);
  bool available = false;
  for (int i = 0; i < kReceivePolls && !available; ++i) available = receiveAvailable(hw);
  uint32_t failed = 0;
  uint8_t received = 0;
  if (available) received = static_cast<uint8_t>(hw->ReadRegister(kBa0MidiReceive));
  else failed |= kNothingReceived;
  if (!(midiInterruptStatus & (kInterruptAsserted | kInterruptMidi))) failed |= kNoInterrupt;
  // received stays 0 when nothing came, so for 0xAA and 0x55 this bit then joins kNothingReceived.
  // A silent internal loopback without an interrupt ends as 0x01 + 0x02 + 0x04 + 0x100 = 0x107.
  if (received != byte) failed |= kWrongByte;
  return failed;
}

uint32_t loopback(SXHardware* hw, uint32_t mode, uint8_t byte) {
  hw->WriteRegister(kBa0MidiControl, mode);
  // Cleared after the mode change and before the send, so an interrupt from the reset or the
  // previous byte does not count for this one.
  midiInterruptStatus = 0;
  return sendAndCheck(hw, byte);
}

// Only lines 1..15 can carry the device's interrupt: line 0 is the system
// timer's, and a larger value is no line at all (255: not connected).
bool usableLine(int irq) { return irq >= 1 && irq <= 15; }

void reportFailure(uint32_t result, bool external) {
  reportLine("FAILED\n");
  if (result & kInternalFailed) {
    reportLine("     ->  MIDI Internal Loopback failed.\n");
    if (external) reportLine("     ->  MIDI External Loopback Test was not run.\n");
  } else {
    reportLine("     ->  MIDI Internal Loopback passed.\n");
    if (result & kExternalFailed)
      reportLine("     ->  MIDI External Loopback failed, or no loopback connector on game port.\n");
  }
  if (result & kNotSent) {
    reportLine("         ->  Failed to send byte to MIDI Output Port.\n");
  } else {
    if (result & kNoInterrupt) reportLine("         ->  PCI interrupt was not generated on MIDI Input.\n");
    if (result & kNothingReceived)
      reportLine("         ->  Never received MIDI Input after sending MIDI Output.\n");
    else if (result & kWrongByte)
      reportLine("         ->  MIDI Input data is different than what was sent to MIDI Output.\n");
  }
  reportLine("\n");
}

}  // namespace

int irqVector(int irq) { return irq < 8 ? irq + 0x08 : irq + 0x68; }

uint32_t runMidiTest(SXDevice* device, const MIDI_TEST* test) {
  SXHardware* hw = device->m_pHw;
  uint32_t result = 0;
  midiInterruptStatus = 0;
  const int irq = device->m_pPci->interruptLine;
  const bool line = usableLine(irq);
  handlerHw = hw;
  handlerIrq = irq;

  int wasEnabled = 0;
  plat::IrqHandler previous = nullptr;
  // Without a usable line no handler goes in and the status stays 0: the bytes are still sent and
  // compared, but the test fails with kNoInterrupt.
  if (line) {
    wasEnabled = plat::setIrqEnabled(irq, 2);
    plat::disableInterrupts();
    previous = plat::installIrqHandler(midiInterruptHandler, irqVector(irq));
    plat::enableInterrupts();
    plat::setIrqEnabled(irq, 1);
  }
  const uint32_t savedControl = hw->ReadRegister(kBa0InterruptControl);
  hw->WriteRegister(kBa0InterruptControl, kInterruptsOnAndEoi);

  midiReset(hw);
  if (uint32_t r = loopback(hw, kMidiInternal, 0xAA)) {
    result = r | kInternalFailed;
  } else if (test->external) {
    // 0x55 is the bitwise complement of 0xAA, so a leftover first byte cannot pass for the second.
    if (uint32_t e = loopback(hw, kMidiExternal, 0x55)) result = e | kExternalFailed;
  }

  if (!(savedControl & 1)) hw->WriteRegister(kBa0InterruptControl, savedControl | kEoi);
  if (line) {
    plat::disableInterrupts();
    plat::installIrqHandler(previous, irqVector(irq));
    plat::enableInterrupts();
    plat::setIrqEnabled(irq, wasEnabled ? 1 : 0);
  }
  handlerHw = nullptr;
  // Stored on a pass too, so that no bits of an earlier procedure remain.
  procedureBits = result;

  reportLine("  * MIDI WRAP TEST ............. ");
  if (!result) {
    reportLine("PASSED\n");
    return 0;
  }
  reportFailure(result, test->external);
  return kMidiTest;
}
