// A graphics board of the ORB family: its configuration space, its four
// memory apertures (16 KB register window, frame buffer, image load,
// expansion ROM) and, when it drives the VGA display, the legacy VGA ports.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "bench/core/machine.h"
#include "bench/devices/orb/display.h"
#include "bench/devices/orb/drawing_engine.h"
#include "bench/devices/orb/frame_buffer.h"
#include "bench/devices/orb/orb_chip.h"
#include "bench/devices/orb/orb_config.h"
#include "bench/devices/orb/orb_plls.h"
#include "bench/devices/orb/vga_core.h"
#include "bench/devices/ramdac.h"

namespace bench {

class OrbBoard : public Device,
                 public ConfigSpace,
                 public MemTarget,
                 public IoTarget,
                 private VgaCore::Board,
                 private Ramdac::Board,
                 private OrbPlls::Board,
                 private Display::Board {
 public:
  OrbBoard(Machine& m, const BoardConfig& cfg);
  // Its configuration space and apertures; the legacy VGA ports and the
  // video BIOS services when it drives VGA.
  void attach(Attachment& to) override;
  // Every part as at boot again: registers, palette, PLLs, engine, display,
  // the memory zeroed, the fault events scheduled anew, the apertures where
  // the firmware placed them.
  void powerOn() override;

  // Places the apertures as the system firmware does at boot.
  void placeBars(uint32_t ctrl, uint32_t fb, uint32_t iload);
  // Makes this board the one that answers the legacy VGA ports (before it
  // is attached).
  void driveVga();
  // The board's video BIOS services (software interrupt 0x10); returns AX.
  uint16_t videoBiosCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);

  uint32_t memRead(int tag, uint32_t offset, int width) override;
  void memWrite(int tag, uint32_t offset, int width, uint32_t value) override;
  uint32_t ioRead(uint16_t port, int width) override;
  void ioWrite(uint16_t port, int width, uint32_t value) override;

  const BoardConfig& config() const { return cfg_; }
  const OrbChip& chip() const { return chip_; }
  const OrbLayout& layout() const { return layout_; }
  VgaCore& vga() { return vga_; }
  Ramdac& dac() override { return *dac_; }
  OrbPlls& plls() { return plls_; }
  FrameBuffer& frameBuffer() { return fb_; }
  const std::vector<uint8_t>& rom() const { return rom_; }
  Display& display() { return display_; }
  DrawingEngine& engine() { return engine_; }
  std::string address() const;
  uint32_t hostReg(uint32_t offset) const { return host_[(offset & 0xFF) / 4]; }

 protected:
  void configWritten(uint8_t reg, uint32_t old) override;

 private:
  // The register window is three regions: the VGA window inside it takes
  // bytes, the registers around it wider cycles.
  enum Tag { kCtrl, kVgaWindow, kCtrlHigh, kFb, kIload, kRom };
  void boot();
  void updateRegions();
  [[gnu::noinline]] uint32_t memReadOther(int tag, uint32_t offset, int width);
  // A write through the bus to the frame buffer (the device path, while the
  // engine holds its writes), out of line: the engine's words that pass
  // through memWrite then save no registers.
  [[gnu::noinline]] void fbWrite(uint32_t offset, int width, uint32_t value);
  uint32_t ctrlRead(uint32_t offset, int width);
  // The status register: bit 3 in the vertical retrace, bit 16 the engine busy.
  uint32_t status() const { return (display_.inRetrace() ? 0x08 : 0) | (engine_.busy() ? 0x10000 : 0); }
  void ctrlWrite(uint32_t offset, int width, uint32_t value);
  // The rest of the register window, out of line: the engine's words pass
  // by without saving registers.
  [[gnu::noinline]] void ctrlWriteRegister(uint32_t offset, int width, uint32_t value);
  uint32_t hostRead(uint32_t offset, int width);
  void hostWrite(uint32_t offset, int width, uint32_t value);
  // The drawing engine's view of the board.
  DrawingEngine::Wiring engineWiring();
  bool inCrtc2Block(uint32_t offset) const;
  // What the VGA core, the DAC, the PLLs and the display reach of the board.
  bool inRetrace() const override { return display_.inRetrace(); }
  uint8_t dacRead(int reg) override { return dac_->read(reg); }
  void dacWrite(int reg, uint8_t value) override { dac_->write(reg, value); }
  void vgaChanged() override { display_.update(); }
  void dacChanged() override { display_.update(); }
  void paletteChanged() override { display_.pictureChanged(); }
  uint16_t frameCrc() override { return display_.frameCrc(); }
  uint32_t configDword(uint8_t reg) const override { return dword(reg); }
  uint8_t miscOutput() const override { return vga_.misc(); }
  int interleave() const override;
  bool drivesVga() const override { return drivesVga_; }
  void clocksChanged() override;
  void dacClocksChanged() override;
  void pllSettled() override { display_.update(); }
  // The memory runs while its clock does; the bus reaches it in place only
  // while nothing stands between.
  void updateMemory();
  // ...the bus's part of that (the engine may hold writes in the memory).
  void updatePlainRegion();
  // Refresh runs while OPTION's count is not 0 (and no fault stopped it).
  void updateRefresh();
  void stallCrcRead();
  // The graphics clock the engine runs on (kHz, 0 stopped).
  uint32_t graphicsKHz() const;

  Machine& m_;
  BoardConfig cfg_;
  OrbChip chip_;
  OrbLayout layout_;
  VgaCore vga_;
  OrbPlls plls_;
  std::unique_ptr<Ramdac> dac_;
  FrameBuffer fb_;
  std::vector<uint8_t> rom_;
  std::array<uint32_t, 64> host_{};
  DrawingEngine engine_;
  MemRegion ctrl_, vgaWindow_, ctrlHigh_, fbRegion_, iload_, romRegion_;
  Display display_;
  // The second display controller's registers 0x3C10..0x3C5B.
  std::array<uint32_t, 19> crtc2_{};
  bool drivesVga_ = false;
  bool placed_ = false;
  uint32_t placedCtrl_ = 0, placedFb_ = 0, placedIload_ = 0;
  bool refreshBroken_ = false;
  int scanLines_ = 400;
  uint64_t crcReads_ = 0;
};

}  // namespace bench
