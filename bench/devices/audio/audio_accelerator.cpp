/*
 * Routes host accesses in the card's two memory windows to the parts behind them, and derives the
 * window decoding, the legacy game port and the interrupt line from register contents. BA1
 * accesses go to the processor or its memories; BA0 accesses try the AC-link and MIDI ranges
 * first, then the registers with side effects, then the plain array regs_. Each BA0 write ends by
 * recomputing the legacy decode and the interrupt level, and the MIDI UART calls back for the
 * latter when its own state moves.
 */
#include "bench/devices/audio/audio_accelerator.h"

namespace bench {

namespace {
constexpr FaultKey<AcceleratorFaults> kFaultKeys[] = {
    flagKey<&AcceleratorFaults::spClockBad>("sp_clock_bad",
                                            "the signal processor's clock control does not read back what was written"),
    flagKey<&AcceleratorFaults::identityMirrorWrong>("identity_mirror_wrong",
                                                     "the card's mirror of its PCI identity reads wrong"),
    flagKey<&AcceleratorFaults::legacyGamePortDead>(
        "legacy_game_port_dead", "the card never decodes the legacy game port at 0x200 (it reads all ones)"),
};
}  // namespace

std::span<const FaultKey<AcceleratorFaults>> AcceleratorFaults::faultKeys() { return kFaultKeys; }

namespace {
// BA0 registers with side effects.
constexpr uint32_t kInterruptStatus = 0x000, kInterruptControl = 0x008, kIdentity = 0x300, kClockControl = 0x400;
constexpr uint32_t kJoystickPort = 0x480, kJoystickControl = 0x484;
// These two are stored as plain registers in regs_; their effect comes from updateLegacyDecode(),
// which memWrite() runs after the store.
constexpr uint32_t kLegacyDecode = 0x528, kLegacyControl = 0x58C;
// Interrupt status bits.
constexpr uint32_t kStatusAsserted = 1u << 31, kStatusMidi = 1u << 20;
// Clock control bits.
constexpr uint32_t kClocksEnable = 0x20, kSpClockEnable = 0x40;
// Legacy decode: the control register's enable bit, and the decode
// register's enable bit with the port base in its low half.
constexpr uint32_t kLegacyIoEnable = 0x40, kDecodeEnable = 0x80000000u;
}  // namespace

// Parts are handed references to cfg_ and to one another, so the declaration order in the class
// matters: link_ and cd_ must exist before analog_, and analog_ and dma_ before processor_. The
// DMA engine's callback reads the bus master bit when called, so it follows later configuration
// writes.
AudioAccelerator::AudioAccelerator(Machine& m, const AudioConfig& cfg)
    : m_(m),
      cfg_(cfg),
      link_(m.clock, cfg_.faults),
      game_(m.clock, cfg_),
      midi_(m.clock, cfg_, [this] { updateInterrupt(); }),
      sp_(cfg_.faults),
      cd_(cfg_),
      analog_(cfg_, link_.codec(), cd_),
      dma_(m.clock, m.mem, sp_, cfg_.faults, [this] { return (dword(0x04) & 0x4) != 0; }),
      processor_(m.clock, sp_, link_, analog_, dma_, cfg_.faults) {
  resetConfig();
  setWritable(0x04, 0x00000107);
  // Only address bits above the window size are writable, which is how PCI software finds the
  // size: all ones written for the 4 KB window read back as 0xFFFFF000.
  setWritable(0x10, ~(kBa0Size - 1));
  setWritable(0x14, ~(kBa1Size - 1));
  setWritable(0x3C, 0x000000FF);
  ba0_ = {this, kBa0, 0, kBa0Size, false, 0, kDeviceReadNs, kDeviceWriteNs, "BA0 window"};
  ba1_ = {this, kBa1, 0, kBa1Size, false, 0, kBa1ReadNs, kDeviceWriteNs, "BA1 window"};
}

void AudioAccelerator::resetConfig() {
  bytes_.fill(0);
  setDword(0x00, static_cast<uint32_t>(kDeviceId) << 16 | kVendorId);
  setDword(0x04, 0x02100000);  // status: medium DEVSEL timing, capabilities
  setDword(0x08, 0x04010001);  // multimedia audio, revision 1
  setDword(0x2C, static_cast<uint32_t>(kDeviceId) << 16 | kVendorId);
  setDword(0x3C, 0x00000100 | static_cast<uint32_t>(cfg_.irq));  // interrupt pin INTA
}

// The legacy ports are given back while legacyBase_ still names them, and the windows are placed
// last because resetConfig() wipes their address registers. The interrupt line is lowered here
// because the UART's powerOn() does not call back.
void AudioAccelerator::powerOn() {
  if (legacyBase_) m_.io.release(legacyBase_, static_cast<uint16_t>(legacyBase_ + kLegacyPorts - 1), &game_);
  legacyBase_ = 0;
  link_.powerOn();
  game_.powerOn();
  midi_.powerOn();
  sp_.powerOn();
  analog_.powerOn();
  processor_.powerOn();
  regs_.fill(0);
  interruptControl_ = clockControl_ = 0;
  if (line_.level()) line_.set(false);
  resetConfig();
  placeBars(placedBa0_, placedBa1_);
}

void AudioAccelerator::attach(Attachment& to) {
  to.function(cfg_.bus, cfg_.device, 0, this);
  to.region(ba0_);
  to.region(ba1_);
  to.interruptOutput(line_, cfg_.irq != 0 && cfg_.irq != 2 ? cfg_.irq : -1);
}

void AudioAccelerator::placeBars(uint32_t ba0, uint32_t ba1) {
  placedBa0_ = ba0, placedBa1_ = ba1;
  setDword(0x10, ba0 & ~(kBa0Size - 1));
  setDword(0x14, ba1 & ~(kBa1Size - 1));
  // Clears the I/O, memory and bus master enables but keeps the status half. If either address is
  // 0, both windows stay closed.
  setDword(0x04, (dword(0x04) & ~0x7u) | (dword(0x10) && dword(0x14) ? 0x2u : 0x0u));
  updateRegions();
}

void AudioAccelerator::configWritten(uint8_t, uint32_t) { updateRegions(); }

void AudioAccelerator::updateRegions() {
  const bool decode = dword(0x04) & 2;
  ba0_.base = dword(0x10) & ~(kBa0Size - 1);
  ba1_.base = dword(0x14) & ~(kBa1Size - 1);
  ba0_.enabled = decode && ba0_.base;
  ba1_.enabled = decode && ba1_.base;
  m_.mem.changed();
}

uint32_t AudioAccelerator::memRead(int tag, uint32_t offset, int width) {
  // BA0 is read as a whole dword and the wanted bytes are shifted down: one byte at 0x302 takes
  // 0x3A031D4B, shifts it by 16 and gives 0x03. A narrow read therefore has the register's full
  // side effect, such as taking a byte from the MIDI receive FIFO.
  uint32_t v = tag == kBa0                          ? ba0Read(offset & ~3u)
               : SignalProcessor::handles(offset) ? processor_.read(offset & ~3u)
                                                  : sp_.read(offset);
  return (v >> (8 * (offset & 3))) & allOnes(width);
}

void AudioAccelerator::memWrite(int tag, uint32_t offset, int width, uint32_t value) {
  // The registers take dword writes; a narrower write merges into the dword
  // last written (reading the register could consume data).
  uint32_t reg = offset & ~3u, shift = 8 * (offset & 3), mask = allOnes(width) << shift;
  // Merging from a read works here because reading the processor's registers consumes nothing.
  if (tag == kBa1 && SignalProcessor::handles(reg))
    return processor_.write(reg, (processor_.read(reg) & ~mask) | ((value << shift) & mask));
  // (A whole word needs no merge: the image loads write one each.)
  if (tag == kBa1) return sp_.write(reg, mask == ~0u ? value : (sp_.read(reg) & ~mask) | ((value << shift) & mask));
  uint32_t merged = width == 4 ? value : (regs_[reg / 4] & ~mask) | ((value << shift) & mask);
  ba0Write(reg, merged);
  updateLegacyDecode();
  updateInterrupt();
}

uint32_t AudioAccelerator::ba0Read(uint32_t offset) {
  if (AcLink::handles(offset)) return link_.read(offset);
  if (MidiUart::handles(offset)) return midi_.read(offset);
  switch (offset) {
    case kInterruptStatus:
      // The MIDI bit shows its source even while interrupts are disabled; the asserted bit shows
      // the line itself, after the enable.
      return (midi_.interruptPending() ? kStatusMidi : 0) | (line_.level() ? kStatusAsserted : 0);
    case kInterruptControl: return interruptControl_;
    case kIdentity: {
      uint32_t id = static_cast<uint32_t>(kDeviceId) << 16 | kVendorId;
      return cfg_.faults.identityMirrorWrong ? (id << 16 | id >> 16) : id;
    }
    case kClockControl: return cfg_.faults.spClockBad ? clockControl_ & ~kSpClockEnable : clockControl_;
    case kJoystickPort: return game_.state();
    case kJoystickControl: return game_.control();
    default: return regs_[offset / 4];
  }
}

void AudioAccelerator::ba0Write(uint32_t offset, uint32_t value) {
  if (AcLink::handles(offset)) return link_.write(offset, value);
  if (MidiUart::handles(offset)) return midi_.write(offset, value);
  switch (offset) {
    case kInterruptStatus: return;  // read-only
    case kInterruptControl:
      interruptControl_ = value & 0x01;  // bit 1 acknowledges: the line follows its sources
      return;
    case kIdentity: return;
    case kClockControl:
      clockControl_ = value & 0x7F;
      link_.setClocks(clockControl_ & kClocksEnable);
      return;
    case kJoystickPort: return game_.fire();
    case kJoystickControl: return game_.setControl(value);
    default: regs_[offset / 4] = value;
  }
}

// The legacy game port answers at the decode register's base once both the
// decode register and the legacy control enable it.
void AudioAccelerator::updateLegacyDecode() {
  uint32_t decode = regs_[kLegacyDecode / 4];
  bool on = (regs_[kLegacyControl / 4] & kLegacyIoEnable) && (decode & kDecodeEnable) && (decode & 0xFFFF) &&
            !cfg_.faults.legacyGamePortDead;
  // The base is rounded down to a multiple of 8, so 0x207 decodes at 0x200, and a low half of 1 to
  // 7 ends as 0, the value for off.
  uint16_t base = on ? static_cast<uint16_t>(decode & 0xFFF8) : 0;
  // Every BA0 write comes through here; without this return each one would release and claim the
  // ports again.
  if (base == legacyBase_) return;
  if (legacyBase_) m_.io.release(legacyBase_, static_cast<uint16_t>(legacyBase_ + kLegacyPorts - 1), &game_);
  // Ports another device decodes stay with it.
  // (Counted wider than a port number: at 0xFFF8 the last port is 0xFFFF.)
  for (uint32_t p = base; base && p < static_cast<uint32_t>(base) + kLegacyPorts; ++p)
    m_.io.claim(static_cast<uint16_t>(p), static_cast<uint16_t>(p), &game_, "audio game port");
  legacyBase_ = base;
}

void AudioAccelerator::updateInterrupt() {
  // The line follows a level, not an event: it stays high until the UART has nothing pending or
  // the enable bit is cleared. Reading the last byte at 0x49C lowers it through the UART's
  // callback.
  bool level = (interruptControl_ & 1) && midi_.interruptPending();
  if (level != line_.level()) line_.set(level);
}

}  // namespace bench
