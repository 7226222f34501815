// The PCI audio accelerator (vendor 0x1D4B, device 0x3A03, multimedia audio):
// configuration space with two memory windows, BA0 (4 KB of registers) and
// BA1 (the signal processor's memories and control), its interrupt line, and
// the parts behind the registers: AC-link and codec, game port, MIDI UART,
// the signal processor with its memories and DMA engine, and the analog side
// with what is plugged into it.
#pragma once

#include <array>
#include <functional>

#include "bench/core/machine.h"
#include "bench/devices/audio/audio_config.h"
#include "bench/devices/audio/ac_link.h"
#include "bench/devices/audio/analog_path.h"
#include "bench/devices/audio/cd_drive.h"
#include "bench/devices/audio/game_port.h"
#include "bench/devices/audio/midi_uart.h"
#include "bench/devices/audio/signal_processor.h"
#include "bench/devices/audio/sp_dma.h"
#include "bench/devices/audio/sp_memory.h"

namespace bench {

class AudioAccelerator : public Device, public ConfigSpace, public MemTarget {
 public:
  static constexpr uint16_t kVendorId = 0x1D4B, kDeviceId = 0x3A03;
  static constexpr uint32_t kBa0Size = 0x1000, kBa1Size = SpMemory::kWindowSize;
  // A host read in the BA1 window waits for a free cycle of the processor's
  // memories (a delayed PCI transaction).
  static constexpr uint64_t kBa1ReadNs = 2000;
  // The legacy game port: its ports from where the card decodes it.
  static constexpr uint16_t kLegacyPorts = 8;

  AudioAccelerator(Machine& m, const AudioConfig& cfg);
  // Its configuration space, its two windows, and its interrupt pin, wired
  // to the controller input the bench file names (none for 0, or for 2, the
  // cascade input).
  void attach(Attachment& to) override;
  // Every part at rest as at boot, the legacy game port undecoded, the
  // interrupt line low, the windows where the firmware placed them.
  void powerOn() override;

  // Places the windows as the system firmware does at boot; memory decoding
  // is left on only when both got an address.
  void placeBars(uint32_t ba0, uint32_t ba1);
  // The first port of the legacy game port while the card decodes it (0: off).
  uint16_t legacyGamePort() const { return legacyBase_; }

  uint32_t memRead(int tag, uint32_t offset, int width) override;
  void memWrite(int tag, uint32_t offset, int width, uint32_t value) override;

 protected:
  void configWritten(uint8_t reg, uint32_t old) override;

 private:
  enum Tag { kBa0, kBa1 };
  // The configuration registers as they come out of reset.
  void resetConfig();
  void updateRegions();
  uint32_t ba0Read(uint32_t offset);
  void ba0Write(uint32_t offset, uint32_t value);
  void updateLegacyDecode();
  void updateInterrupt();

  Machine& m_;
  AudioConfig cfg_;
  InterruptLine line_;
  AcLink link_;
  GamePort game_;
  MidiUart midi_;
  SpMemory sp_;
  CdDrive cd_;
  AnalogPath analog_;
  SpDma dma_;
  SignalProcessor processor_;
  MemRegion ba0_, ba1_;
  std::array<uint32_t, kBa0Size / 4> regs_{};  // registers without side effects
  uint32_t interruptControl_ = 0, clockControl_ = 0;
  uint16_t legacyBase_ = 0;                     // legacy game port decoded there, 0: off
  uint32_t placedBa0_ = 0, placedBa1_ = 0;     // where the firmware placed the windows
};

}  // namespace bench
