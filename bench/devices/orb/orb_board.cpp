#include "bench/devices/orb/orb_board.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "bench/devices/external_ramdac.h"
#include "bench/devices/orb/integrated_dac.h"
#include "bench/devices/orb/video_bios.h"
#include "bench/devices/tvp3026.h"

namespace bench {

namespace {
constexpr uint16_t kVendor = kOrbVendorId;
constexpr uint32_t kCtrlSize = 0x4000;
// The VGA registers: ports 0x3B0..0x3DF, and in the register window at
// 0x1C00 + port (its bytes 0x1F00..0x1FFF).
constexpr uint16_t kVgaFirstPort = 0x3B0, kVgaLastPort = 0x3DF;
constexpr uint32_t kVgaWindowFirst = 0x1F00, kVgaWindowEnd = 0x2000, kVgaWindowPort0 = 0x1C00;
constexpr uint32_t kIloadSize = 0x800000;
constexpr uint32_t kOptionRomEnable = 1u << 30;
// MEMMISC (configuration dword 0x58) bit 31: the memory clock is on.
constexpr uint8_t kMemmisc = 0x58;
constexpr uint32_t kMemoryClockOn = 1u << 31;
constexpr uint8_t kOption = 0x40;
// The refresh count the video BIOS loads at boot.
constexpr uint32_t kPostRefreshCount = 8;

constexpr uint32_t kCrtc2First = 0x3C10, kCrtc2End = 0x3C5C;
static_assert(kCrtc2First >> 8 == 0x3C && (kCrtc2End - 1) >> 8 == 0x3C, "one block of the register window");
// The host registers (0x1E00..0x1EFF of the register window) and among them
// the FIFO status and status registers.
constexpr uint32_t kHostFirst = 0x1E00, kFifoStatus = 0x10, kStatus = 0x14;

void readCrcStall(FaultSource& s, OrbBoardFaults& f) {
  s.table("dac_crc_stall", [&](FaultSource& t) {
    f.crcStallUs = static_cast<uint32_t>(t.integer("us", f.crcStallUs, 0, 1'000'000));
    f.crcStallEvery = static_cast<uint32_t>(t.integer("every", f.crcStallEvery, 1, 1'000'000));
    t.finish();
  });
}

void readRefreshStops(FaultSource& s, OrbBoardFaults& f) {
  s.table("refresh_stops", [&](FaultSource& t) {
    if (!t.has("after_ms")) t.refuse(t.keyPath("after_ms"), "missing");
    f.refreshStopsAfterMs = static_cast<uint64_t>(t.integer("after_ms", 0, 0, kLatestFaultMs));
    t.finish();
  });
}

constexpr FaultKey<OrbBoardFaults> kFaultKeys[] = {
    {.name = "dac_crc_stall",
     .help = "one read in every (1 to 1000000, default 1) of a signature (CRC) register of the DAC takes us "
             "microseconds (0 to 1000000)",
     .shape = "{ us, every = 1 }",
     .example = "{ us = 20000, every = 3 }",
     .read = readCrcStall},
    {.name = "refresh_stops",
     .help = "the memory controller stops refreshing the frame-buffer memory at board time after_ms, whatever "
             "the refresh count",
     .shape = "{ after_ms }",
     .example = "{ after_ms = 1000 }",
     .read = readRefreshStops},
};

std::unique_ptr<Ramdac> makeDac(Ramdac::Board& board, Machine& m, const OrbLayout& layout,
                                const BoardConfig& cfg, OrbPlls& plls) {
  std::unique_ptr<Ramdac> dac;
  if (layout.externalDac) {
    const int id = boardDacId(cfg.ramdacId);
    const auto rev = static_cast<uint8_t>(cfg.ramdacRevision);
    if (dacSynthesisesClocks(id)) dac = std::make_unique<Tvp3026>(board, m.clock, static_cast<uint8_t>(id), rev, cfg.faults);
    else dac = std::make_unique<ExternalRamdac>(board, static_cast<uint8_t>(id), rev);
  } else {
    dac = std::make_unique<IntegratedDac>(board, plls, layout.busClockKHz);
  }
  dac->setFaults(cfg.faults);
  return dac;
}
}  // namespace

std::span<const FaultKey<OrbBoardFaults>> OrbBoardFaults::faultKeys() { return kFaultKeys; }

OrbBoard::OrbBoard(Machine& m, const BoardConfig& cfg)
    : m_(m),
      cfg_(cfg),
      chip_(*findOrbChip(cfg.deviceId)),
      layout_(orbLayout(chip_, cfg.revision)),
      vga_(*this),
      plls_(m, *this, layout_, cfg_.faults, address()),
      dac_(makeDac(*this, m, layout_, cfg_, plls_)),
      fb_(static_cast<uint32_t>(cfg.memoryMb) << 20, static_cast<uint32_t>(cfg.aliasMb) << 20, cfg.faults.fbStuck,
          &m.clock),
      rom_(buildVideoBios(layout_, cfg)),
      engine_(engineWiring()),
      display_({m, *this, vga_, fb_, layout_.wideCharacters, address(), cfg.faults}) {
  ctrl_ = {this, kCtrl, 0, kVgaWindowFirst, false, 0, kDeviceReadNs, kDeviceWriteNs, "register window"};
  vgaWindow_ = {this, kVgaWindow, 0, kVgaWindowEnd - kVgaWindowFirst, false, 0, kDeviceReadNs, kDeviceWriteNs,
                "register window"};
  vgaWindow_.widest = 1;  // the VGA registers are bytes
  ctrlHigh_ = {this, kCtrlHigh, 0, kCtrlSize - kVgaWindowEnd, false, 0, kDeviceReadNs, kDeviceWriteNs, "register window"};
  // Messages name the register window whole.
  vgaWindow_.partOffset = kVgaWindowFirst, ctrlHigh_.partOffset = kVgaWindowEnd;
  for (MemRegion* part : {&ctrl_, &vgaWindow_, &ctrlHigh_}) part->wholeSize = kCtrlSize;
  fbRegion_ = {this, kFb, 0, layout_.fbAperture, false, 0, kDeviceReadNs, kDeviceWriteNs, "frame buffer"};
  iload_ = {this, kIload, 0, kIloadSize, false, 0, kDeviceReadNs, kDeviceWriteNs, "image-load window"};
  romRegion_ = {this, kRom, 0, layout_.romSize, false, 1, kDeviceReadNs, kDeviceWriteNs, "expansion ROM"};
  // Plain memory the bus reaches in place: the frame buffer (unless a fault,
  // aliasing or a stopped clock stands between, see updateMemory), and the
  // ROM for reads.
  romRegion_.readRam = rom_.data();
  romRegion_.widest = 1;
  romRegion_.ramBytes = static_cast<uint32_t>(rom_.size());
  boot();
}

// The configuration as the video BIOS leaves it, the faults to come, and
// the clocks, memory and display that follow from them.
void OrbBoard::boot() {
  const BoardConfig& cfg = cfg_;
  setDword(0x00, static_cast<uint32_t>(cfg.deviceId) << 16 | kVendor);
  setDword(0x04, 0x02000000u | (cfg.vga ? 1u : 0u) | (cfg.memoryDecode ? 2u : 0u));
  setDword(0x08, (cfg.vga ? 0x03000000u : 0x03800000u) | cfg.revision);
  setDword(0x2C, static_cast<uint32_t>(cfg.deviceId) << 16 | kVendor);
  setDword(0x3C, 0x0000010B);
  setWritable(0x04, 0x00000007);
  setWritable(layout_.ctrlBar, ~(kCtrlSize - 1));
  setWritable(layout_.fbBar, ~(layout_.fbAperture - 1));
  setDword(layout_.fbBar, 0x8);  // prefetchable memory
  if (layout_.hasIload) setWritable(0x18, ~(kIloadSize - 1));
  setWritable(0x30, ~(layout_.romSize - 1) | 1u);
  setWritable(0x3C, 0x000000FF);
  for (uint8_t reg : {0x40, 0x50, 0x54, 0x58}) setWritable(reg, 0xFFFFFFFF);
  for (const auto& [reg, value] : plls_.postConfig()) setDword(reg, value);
  // The memory clock is on at boot on the boards that can switch it off.
  if (layout_.pllNew) setDword(kMemmisc, kMemoryClockOn);
  setDword(kOption, dword(kOption) | kPostRefreshCount << layout_.refreshShift);

  // Memory bits that stick once the board has warmed up.
  for (const StuckBits& s : cfg.faults.fbStuck)
    if (s.afterMs)
      m_.clock.schedule(s.afterMs * 1'000'000, [this, s] {
        fb_.addStuck(s);
        updateMemory();
        display_.pictureChanged();
      });

  if (cfg.faults.refreshStopsAfterMs)
    m_.clock.schedule(*cfg.faults.refreshStopsAfterMs * 1'000'000, [this] {
      refreshBroken_ = true;
      updateRefresh();
    });

  plls_.clocksMayHaveChanged();
  updateMemory();
  display_.update();
}

void OrbBoard::powerOn() {
  bytes_.fill(0);
  host_.fill(0);
  crtc2_.fill(0);
  refreshBroken_ = false;
  scanLines_ = 400;
  crcReads_ = 0;
  // The parts in the order the board makes them, which is the order they
  // schedule their events in.
  vga_.powerOn();
  plls_.powerOn();
  dac_->powerOn();
  fb_.powerOn();
  // The engine comes up as a new one on the same wiring: nothing of an
  // operation, its FIFO or its registers survives.
  std::destroy_at(&engine_);
  std::construct_at(&engine_, engineWiring());
  display_.powerOn();
  boot();
  // The firmware places the apertures again where it placed them at boot.
  if (placed_) placeBars(placedCtrl_, placedFb_, placedIload_);
  else updateRegions();
}

// Boards with an external DAC run memory and engine on the DAC's memory clock.
uint32_t OrbBoard::graphicsKHz() const {
  if (layout_.externalDac) return dac_->memoryClockKHz();
  return plls_.systemClocks().gclk;
}

void OrbBoard::updateMemory() {
  bool running = true;
  if (layout_.externalDac) {
    running = dac_->memoryClockKHz() != 0;
  } else {
    running = plls_.systemClocks().mclk != 0;
    if (layout_.pllNew && !(dword(kMemmisc) & kMemoryClockOn)) running = false;
  }
  if (running != fb_.running()) display_.pictureChanged();
  fb_.setRunning(running);
  updatePlainRegion();
}

void OrbBoard::updatePlainRegion() {
  uint8_t* plain = fb_.plain();
  if (plain != fbRegion_.writeRam) {
    fbRegion_.readRam = fbRegion_.writeRam = plain;
    fbRegion_.ramBytes = plain ? fb_.size() : 0;
    fbRegion_.ramWrites = plain ? &fb_.writes() : nullptr;
    m_.mem.changed();
  }
}

// Any non-zero refresh count refreshes often enough; 0 stops refresh.
void OrbBoard::updateRefresh() {
  const uint32_t count = dword(kOption) >> layout_.refreshShift & ((1u << layout_.refreshBits) - 1);
  fb_.setRefresh(count != 0 && !refreshBroken_);
  updateMemory();
}

void OrbBoard::clocksChanged() {
  updateMemory();
  engine_.clockChanged();
  display_.update();
}

// The DAC's clocks also carry the pixel data into it.
void OrbBoard::dacClocksChanged() {
  clocksChanged();
  display_.pictureChanged();
}

std::string OrbBoard::address() const {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x.0", cfg_.bus & 0xFF, cfg_.device & 0x1F);
  return text;
}

DrawingEngine::Wiring OrbBoard::engineWiring() {
  DrawingEngine::Wiring w;
  w.clock = &m_.clock;
  w.memory = &fb_;
  w.byteOrigins = layout_.byteOrigins;
  w.pitchMask = layout_.pitchMask;
  w.dropsLastPixel = cfg_.faults.engineDropsLastPixel;
  w.faults = cfg_.faults.engineFaults;
  w.graphicsKHz = [this] { return graphicsKHz(); };
  w.drew = [this](const std::string& what) { display_.pictureChanged(what); };
  w.landed = [this] { display_.pictureChanged(); };
  w.heldChanged = [this] { updatePlainRegion(); };
  // The chip behaviours programs work around.
  w.quirks.maccessCommit = layout_.maccessCommit;
  w.quirks.autolineLatch = layout_.autolineLatch;
  w.quirks.rplBlitFills = layout_.rplBlitFills;
  w.quirks.dumpLosesFirstWord = layout_.dumpLosesFirstWord;
  w.quirks.dwgctlStarts = layout_.dwgctlStarts;
  return w;
}

// The oldest chips take their memory interleave from OPTION bits 12-13; the
// later ones always run interleaved.
int OrbBoard::interleave() const { return layout_.interleaveFromOption ? (dword(0x40) >> 12) & 3 : 1; }

bool OrbBoard::inCrtc2Block(uint32_t o) const { return layout_.hasCrtc2 && o >= kCrtc2First && o < kCrtc2End; }

void OrbBoard::placeBars(uint32_t ctrl, uint32_t fb, uint32_t iload) {
  placed_ = true;
  placedCtrl_ = ctrl, placedFb_ = fb, placedIload_ = iload;
  setDword(layout_.ctrlBar, ctrl);
  setDword(layout_.fbBar, fb | 0x8);
  if (layout_.hasIload) setDword(0x18, iload);
  updateRegions();
}

void OrbBoard::attach(Attachment& to) {
  to.function(cfg_.bus, cfg_.device, 0, this);
  for (MemRegion* r : {&ctrl_, &vgaWindow_, &ctrlHigh_, &fbRegion_, &iload_, &romRegion_}) to.region(*r);
  if (!drivesVga_) return;
  to.ports(kVgaFirstPort, kVgaLastPort, this, 1);  // the VGA registers are bytes
  to.softwareInterrupt(0x10, [this](uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    return videoBiosCall(ax, bx, cx, dx);
  });
}

void OrbBoard::driveVga() {
  drivesVga_ = true;
  display_.update();
}

uint16_t OrbBoard::videoBiosCall(uint16_t ax, uint16_t bx, uint16_t, uint16_t) {
  const uint8_t ah = ax >> 8;
  if (ax == 0x4F02) return 0x014F;  // no VESA modes in this BIOS
  if (ah == 0x12 && (bx & 0xFF) == 0x30) {
    scanLines_ = (ax & 0xFF) == 0 ? 200 : (ax & 0xFF) == 1 ? 350 : 400;
    return 0x1212;  // function supported
  }
  if (ah == 0x00 && (ax & 0x7F) == 3) {
    vga_.setTextMode();
    return 0x0030;
  }
  return ax;
}

void OrbBoard::configWritten(uint8_t reg, uint32_t) {
  updateRegions();
  // OPTION, OPTION2 and OPTION3 hold the system clocks' sources and dividers;
  // MEMMISC switches the memory clock.
  if (reg == 0x40 || reg == 0x50 || reg == 0x54) plls_.clocksMayHaveChanged();
  if (reg == kOption) updateRefresh();
  if (reg == kMemmisc) updateMemory();
  display_.update();
}

void OrbBoard::updateRegions() {
  const bool decode = dword(0x04) & 2;
  const uint32_t ctrl = dword(layout_.ctrlBar) & ~(kCtrlSize - 1);
  ctrl_.base = ctrl;
  vgaWindow_.base = ctrl + kVgaWindowFirst;
  ctrlHigh_.base = ctrl + kVgaWindowEnd;
  fbRegion_.base = dword(layout_.fbBar) & ~(layout_.fbAperture - 1);
  iload_.base = dword(0x18) & ~(kIloadSize - 1);
  romRegion_.base = dword(0x30) & ~(layout_.romSize - 1);
  ctrl_.enabled = vgaWindow_.enabled = ctrlHigh_.enabled = decode && ctrl;
  fbRegion_.enabled = decode && fbRegion_.base;
  iload_.enabled = decode && layout_.hasIload && iload_.base;
  // The ROM answers while its decode bit and the option register's ROM
  // enable are both set; it hides whatever lies under it.
  romRegion_.enabled = decode && (dword(0x30) & 1) && (dword(0x40) & kOptionRomEnable);
  m_.mem.changed();
}

// The status register is answered in line, with no call: the waits for the
// retrace and for the engine poll it. Every other read goes out of line.
uint32_t OrbBoard::memRead(int tag, uint32_t offset, int width) {
  if (tag == kCtrl) [[likely]] {
    if ((offset & ~3u) == kHostFirst + kStatus) return status() >> (8 * (offset & 3)) & allOnes(width);
    // An image dump's words and the FIFO status polled before each.
    if (offset < 0x1C00) return engine_.readData();
    if ((offset & ~3u) == kHostFirst + kFifoStatus) return engine_.fifoStatus() >> (8 * (offset & 3)) & allOnes(width);
  }
  return memReadOther(tag, offset, width);
}

uint32_t OrbBoard::memReadOther(int tag, uint32_t offset, int width) {
  switch (tag) {
    case kCtrl: return ctrlRead(offset, width);
    case kVgaWindow: return vga_.read(static_cast<uint16_t>(kVgaWindowFirst + offset - kVgaWindowPort0));
    case kCtrlHigh: return ctrlRead(kVgaWindowEnd + offset, width);
    case kFb: return fb_.read(offset, width);
    case kRom: return offset < rom_.size() ? rom_[offset] : 0xFF;  // bytes only (widest 1)
    default: return 0;
  }
}

void OrbBoard::memWrite(int tag, uint32_t offset, int width, uint32_t value) {
  // The register window first, before the jump: an image load's words come
  // through it.
  if (tag == kCtrl) [[likely]]
    return ctrlWrite(offset, width, value);
  switch (tag) {
    case kVgaWindow: {
      const auto port = static_cast<uint16_t>(kVgaWindowFirst + offset - kVgaWindowPort0);
      if (port >= kVgaFirstPort && port <= kVgaLastPort) vga_.write(port, static_cast<uint8_t>(value));
      return;
    }
    case kCtrlHigh: return ctrlWrite(kVgaWindowEnd + offset, width, value);
    case kFb: return fbWrite(offset, width, value);
    case kIload: return engine_.writeData(value);
    default: return;
  }
}

void OrbBoard::fbWrite(uint32_t offset, int width, uint32_t value) {
  fb_.write(offset, width, value);
  display_.pictureChanged();
}

// By 256-byte block of the register window (one jump, not a chain of tests).
uint32_t OrbBoard::ctrlRead(uint32_t o, int width) {
  if (o < 0x1C00) return engine_.readData();  // the DMA window
  switch (o >> 8) {
    case 0x1C:
    case 0x1D: return engine_.reg(((o - 0x1C00) / 4) & 0x3F);
    case kHostFirst >> 8: return hostRead(o - kHostFirst, width);
    case 0x2C:
    case 0x2D: return engine_.reg((o - 0x2A00) / 4);
    case kCrtc2First >> 8:
      // The second display controller's block covers the DAC's upper registers.
      if (inCrtc2Block(o)) return crtc2_[(o - kCrtc2First) / 4] >> (8 * (o & 3)) & allOnes(width);
      if (o < 0x3C20) {
        if (o == 0x3C0A) stallCrcRead();
        return dac_->read(static_cast<int>(o - 0x3C00));
      }
      return 0;
    default: return 0;
  }
}

void OrbBoard::ctrlWrite(uint32_t o, int width, uint32_t value) {
  // The DMA window feeds the engine while OPMOD (host 0x54) selects blit write.
  if (o < 0x1C00 && ((host_[0x54 / 4] >> 2) & 3) == 1) return engine_.writeData(value);
  ctrlWriteRegister(o, width, value);
}

void OrbBoard::ctrlWriteRegister(uint32_t o, int width, uint32_t value) {
  if (o >= 0x1C00 && o < 0x1E00) engine_.writeRegister((o - 0x1C00) / 4, value);
  else if (o >= 0x1E00 && o < 0x1F00) hostWrite(o - 0x1E00, width, value);
  else if (o >= 0x2C00 && o < 0x2E00) engine_.writeRegister((o - 0x2A00) / 4, value);
  else if (inCrtc2Block(o)) {
    uint32_t& r = crtc2_[(o - kCrtc2First) / 4];
    const uint32_t shift = 8 * (o & 3), mask = allOnes(width) << shift;
    r = (r & ~mask) | ((value << shift) & mask);
  } else if (o >= 0x3C00 && o < 0x3C20) dac_->write(static_cast<int>(o - 0x3C00), static_cast<uint8_t>(value));
}

// A fault: the DAC answers some reads of its CRC registers late.
void OrbBoard::stallCrcRead() {
  const BoardFaults& f = cfg_.faults;
  if (!f.crcStallUs) return;
  const uint8_t index = dac_->read(0);
  if (index != 0x3C && index != 0x3D) return;
  if (++crcReads_ % std::max<uint32_t>(f.crcStallEvery, 1) == 0) m_.clock.advance(uint64_t{f.crcStallUs} * 1000);
}

uint32_t OrbBoard::hostRead(uint32_t o, int width) {
  uint32_t reg = o & ~3u;
  uint32_t v = host_[reg / 4];
  if (reg == kFifoStatus) v = engine_.fifoStatus();
  if (reg == kStatus) v = status();
  return v >> (8 * (o & 3)) & allOnes(width);
}

void OrbBoard::hostWrite(uint32_t o, int width, uint32_t value) {
  uint32_t reg = o & ~3u;
  uint32_t shift = 8 * (o & 3);
  uint32_t mask = allOnes(width) << shift;
  host_[reg / 4] = (host_[reg / 4] & ~mask) | ((value << shift) & mask);
}

// Single bytes: the bus splits wider cycles on the VGA ports.
uint32_t OrbBoard::ioRead(uint16_t port, int width) {
  if (!drivesVga_ || !(dword(0x04) & 1)) return allOnes(width);
  return vga_.read(port);
}

void OrbBoard::ioWrite(uint16_t port, int, uint32_t value) {
  if (!drivesVga_ || !(dword(0x04) & 1)) return;
  vga_.write(port, static_cast<uint8_t>(value));
}

}  // namespace bench
