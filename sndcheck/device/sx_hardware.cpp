/*
 * Drives the chip through two mapped windows and, by way of the first, the AC97 codec. Register
 * accesses split on the offset: low ones go straight to BA0, higher ones become codec commands
 * that are polled until the link has taken them. Seven clock and serial registers are also
 * shadowed when written, so later steps can build on the value last requested. Codec access needs
 * the link that Initialize brings up; the processor reset and image load go through BA1 instead.
 */
#include "sndcheck/device/sx_hardware.h"

#include <cstdio>

#include "sndcheck/device/registers.h"
#include "sndcheck/device/timing.h"

namespace {

// AC-link control values (BA0 0x460).
constexpr uint32_t kAcResetReleased = 0x01, kAcSync = 0x03, kAcValidFrame = 0x07;
// Each value is written whole, so it repeats the bits of the link stages before it: 0x0F is the
// running link 0x07 plus the pending bit 0x08, and 0x1F adds 0x10 for a read.
constexpr uint32_t kAcCodecWrite = 0x0F, kAcCodecRead = 0x1F, kAcCommandPending = 0x08;
// AC-link status bits (BA0 0x464) and input slot valid bits (0x474).
constexpr uint32_t kCodecReady = 0x01, kCodecDataValid = 0x02, kSlots3And4 = 0x03;
constexpr uint32_t kClocksEnabled = 0x20, kFifoBusy = 0x02, kFifoWriteEntry = 2;
constexpr uint32_t kSpcrReset = 0x40, kSpcrRunning = 0x20;
constexpr uint32_t kPowerdownAdc = 0x0100, kPowerdownDac = 0x0200, kAdcReady = 0x01, kDacReady = 0x02;

// Longest waits: 1000 x 125 µs = 125 ms for codec ready, 1000 x 1 ms = 1 s for the input slots, 5
// x 100 µs for one FIFO entry and 32 x 125 µs = 4 ms for a converter.
constexpr int kCommandPolls = 10, kCodecReadyPolls = 1000, kSlotPolls = 1000, kFifoPolls = 5, kPowerPolls = 32;

// The low four bits of a PCI memory base register are flags, so 0xE8000008 maps 0xE8000000. A
// handle whose mapping fails is freed again, which leaves 0 as the one sign of failure for
// IsMapped and the destructor to test.
plat::Handle mapWindow(uint32_t physical, uint32_t size) {
  plat::Handle h = plat::allocHandle();
  if (h && plat::mapPhysical(h, physical & ~0xFu, size) != 0) {
    plat::freeHandle(h);
    h = 0;
  }
  return h;
}

}  // namespace

SXHardware::SXHardware(uint32_t ba0, uint32_t ba1) {
  m_Ba0 = mapWindow(ba0, kBa0WindowSize);
  m_Ba1 = mapWindow(ba1, kBa1WindowSize);
}

SXHardware::~SXHardware() {
  if (m_Ba0) plat::freeHandle(m_Ba0);
  if (m_Ba1) plat::freeHandle(m_Ba1);
}

// Index of a shadowed register in m_Shadows, or -1.
static int shadowIndex(uint32_t offset) {
  constexpr uint32_t kShadowed[7] = {kBa0ClockControl, kBa0ClockDivider, kBa0PllMultiplier, kBa0PllLoopFilter,
                                     kBa0SerialMaster, kBa0SerialOut1,   kBa0SerialIn1};
  for (int i = 0; i < 7; ++i)
    if (kShadowed[i] == (offset & ~3u)) return i;
  return -1;
}

uint32_t SXHardware::Shadow(uint32_t offset) const {
  int i = shadowIndex(offset);
  return i < 0 ? 0 : m_Shadows[i];
}

uint32_t SXHardware::readBa0(uint32_t offset) { return plat::peekDword(m_Ba0, offset & ~3u); }
void SXHardware::writeBa0(uint32_t offset, uint32_t value) { plat::pokeDword(m_Ba0, offset & ~3u, value); }

// A failed codec read gives 0 here, just like a register that holds 0; ReadCodec tells the two
// apart by its status.
uint32_t SXHardware::ReadRegister(uint32_t offset) {
  if (offset < kCodecBase) return readBa0(offset);
  uint32_t value = 0;
  return ReadCodec(offset - kCodecBase, value) == 0 ? value : 0;
}

// Offset 0x1026 becomes codec index 0x26. Only this path updates the shadows; a bare writeBa0
// leaves them as they were, which ClearSerialFifos relies on.
int SXHardware::WriteRegister(uint32_t offset, uint32_t value) {
  if (offset >= kCodecBase) return WriteCodec(offset - kCodecBase, value);
  writeBa0(offset, value);
  if (int i = shadowIndex(offset); i >= 0) m_Shadows[i] = value;
  return 0;
}

uint32_t SXHardware::ReadDspMemory(uint32_t offset) { return plat::peekDword(m_Ba1, offset & ~3u); }
void SXHardware::WriteDspMemory(uint32_t offset, uint32_t value) { plat::pokeDword(m_Ba1, offset & ~3u, value); }

int SXHardware::WriteDspBlock(const uint32_t* words, uint32_t offset, uint32_t bytes) {
  if (bytes % 4 || offset % 4) return 33;
  for (uint32_t i = 0; i < bytes / 4; ++i) WriteDspMemory(offset + 4 * i, words[i]);
  return 0;
}

// Up to 10 polls, 25 µs apart, for the AC-link to take the command.
bool SXHardware::waitCommandDone() {
  for (int i = 0; i < kCommandPolls; ++i) {
    delayMicroseconds(25);
    if (!(readBa0(kBa0AcControl) & kAcCommandPending)) return true;
  }
  return false;
}

int SXHardware::ReadCodec(uint32_t index, uint32_t& value) {
  readBa0(kBa0CodecStatusData);  // discard stale data
  writeBa0(kBa0CodecAddress, index);
  writeBa0(kBa0CodecData, 0);
  writeBa0(kBa0AcControl, kAcCodecRead);
  if (!waitCommandDone()) return 1;
  // The link having taken the command does not mean that the codec has answered, so the data valid
  // bit gets polls of its own. On a timeout the caller's value stays untouched.
  bool valid = false;
  for (int i = 0; i < kCommandPolls && !valid; ++i) {
    valid = readBa0(kBa0AcStatus) & kCodecDataValid;
    if (!valid) delayMicroseconds(25);
  }
  if (!valid) return 1;
  value = readBa0(kBa0CodecStatusData);
  return 0;
}

int SXHardware::WriteCodec(uint32_t index, uint32_t value) {
  writeBa0(kBa0CodecAddress, index);
  writeBa0(kBa0CodecData, value);
  writeBa0(kBa0AcControl, kAcCodecWrite);
  return waitCommandDone() ? 0 : 1;
}

int SXHardware::Initialize() {
  WriteRegister(kBa0ClockControl, 0);
  WriteRegister(kBa0SerialMaster, 0);
  WriteRegister(kBa0Unnamed4D8, 8);

  WriteRegister(kBa0AcControl, 0);
  delayMicroseconds(100);
  WriteRegister(kBa0AcControl, kAcResetReleased);
  WriteRegister(kBa0AcControl, kAcSync);
  delayUnits(50);

  WriteRegister(kBa0SerialMaster, 2);
  WriteRegister(kBa0PllLoopFilter, 0x7E);
  WriteRegister(kBa0PllMultiplier, 0x3A);
  WriteRegister(kBa0ClockDivider, 8);
  WriteRegister(kBa0ClockControl, 0x10);
  delayUnits(50);
  // The PLL settings get 50 x 1194 µs, about 60 ms, before the clocks go on. The shadow holds
  // 0x10, so 0x30 is written, and ClearSerialFifos then finds the clocks running and leaves them
  // on.
  WriteRegister(kBa0ClockControl, Shadow(kBa0ClockControl) | kClocksEnabled);

  ClearSerialFifos();
  WriteRegister(kBa0SerialOut1, 3);
  WriteRegister(kBa0SerialIn1, 3);
  WriteRegister(kBa0SerialMaster, 3);

  bool ready = false;
  for (int i = 0; i < kCodecReadyPolls && !ready; ++i) {
    delayMicroseconds(125);
    ready = ReadRegister(kBa0AcStatus) & kCodecReady;
  }
  if (!ready) {
    std::printf("Initialize() Never read Codec Ready from AC97.");
    return 30;
  }
  WriteRegister(kBa0AcControl, kAcValidFrame);
  bool slots = false;
  for (int i = 0; i < kSlotPolls && !slots; ++i) {
    delayMicroseconds(1000);
    slots = (ReadRegister(kBa0AcInputSlots) & kSlots3And4) == kSlots3And4;
  }
  if (!slots) {
    std::printf("Initialize() Never sampled ISV3 & ISV4 from AC97.");
    return 30;
  }
  WriteRegister(kBa0AcOutputSlots, 3);
  return 0;
}

// Writes every entry of the serial FIFOs; the FIFOs only work with the
// clocks running, so they are switched on for the clearing if need be.
int SXHardware::ClearSerialFifos() {
  const uint32_t clock = Shadow(kBa0ClockControl);
  const bool clocksOff = !(clock & kClocksEnabled);
  // Written past the shadow, so the setting last requested stays on record while the clocks run
  // for the clearing.
  if (clocksOff) writeBa0(kBa0ClockControl, clock | kClocksEnabled);
  writeBa0(kBa0FifoData, 0);
  for (uint32_t address = 0; address < 256; ++address) {
    bool busy = true;
    for (int i = 0; i < kFifoPolls && busy; ++i) {
      delayMicroseconds(100);
      busy = readBa0(kBa0FifoStatus) & kFifoBusy;
    }
    if (busy && clocksOff) writeBa0(kBa0ClockControl, clock);
    writeBa0(kBa0FifoAddress, address);
    writeBa0(kBa0FifoCommand, kFifoWriteEntry);
  }
  if (clocksOff) writeBa0(kBa0ClockControl, clock);
  return 0;
}

void SXHardware::ResetProcessor() {
  WriteDspMemory(kBa1Spcr, kSpcrReset);
  m_Spcr = kSpcrRunning;
  WriteDspMemory(kBa1Spcr, m_Spcr);
  for (uint32_t i = 0; i < 8; ++i) {
    WriteDspMemory(kBa1DebugIndex, 0x500 + i);
    WriteDspMemory(kBa1TrapWrite, 0xFFFF);
  }
  WriteDspMemory(kBa1DebugIndex, 0);
  WriteDspMemory(kBa1FrameTimer, 0xADF);
}

// One cursor runs through the segments, so the image must hold them back to back in table order:
// 3072, 3584 and 7168 words, 13824 in all. A shorter image is refused before the first write;
// words beyond the total are ignored.
int SXHardware::LoadDspImage(std::span<const uint32_t> image) {
  if (image.size() * 4 < kSpImageBytes) return 33;
  const uint32_t* next = image.data();
  for (const SpSegment& s : kSpSegments) {
    if (WriteDspBlock(next, s.ba1Offset, s.bytes) != 0) return 33;
    next += s.bytes / 4;
  }
  return 0;
}

void SXHardware::PowerUpDac() {
  // Clears the DAC's bit alone, so the other power bits keep their state; the ready bit is then
  // polled in the same register.
  WriteRegister(kCodecBase + kAc97Powerdown, ReadRegister(kCodecBase + kAc97Powerdown) & ~kPowerdownDac);
  for (int i = 0; i < kPowerPolls; ++i) {
    delayMicroseconds(125);
    if (ReadRegister(kCodecBase + kAc97Powerdown) & kDacReady) break;
  }
  WriteRegister(kCodecBase + kAc97PcmOut, 0x0808);
}

void SXHardware::PowerUpAdc() {
  WriteRegister(kCodecBase + kAc97Powerdown, ReadRegister(kCodecBase + kAc97Powerdown) & ~kPowerdownAdc);
  for (int i = 0; i < kPowerPolls; ++i) {
    delayMicroseconds(125);
    if (ReadRegister(kCodecBase + kAc97Powerdown) & kAdcReady) break;
  }
}

int SXHardware::CheckSpClock() {
  WriteRegister(kBa0AcControl, kAcValidFrame);
  delayUnits(50);
  WriteRegister(kBa0SerialMaster, 3);
  WriteRegister(kBa0ClockControl, 0x60);
  // The whole register is compared, so a bit that does not stick or an extra one that reads as set
  // both give 0x2000.
  if (ReadRegister(kBa0ClockControl) != 0x60) return 0x2000;
  delayUnits(50);
  return 0;
}
