// What a bench file says of the audio card: its PCI address and interrupt,
// the analog side around it (cable, CD drive, joystick adapter, MIDI
// connector) and its faults. The faults are the records of the card's parts,
// each declaring its own keys; one table ([audio.faults]) holds them all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bench/core/fault_keys.h"
#include "bench/devices/audio/ac_link.h"
#include "bench/devices/audio/midi_uart.h"
#include "bench/devices/audio/signal_processor.h"
#include "bench/devices/audio/sp_dma.h"
#include "bench/devices/audio/sp_memory.h"

namespace bench {

// Faults of the card's own registers and decoders.
struct AcceleratorFaults {
  bool spClockBad = false;
  bool identityMirrorWrong = false;
  bool legacyGamePortDead = false;  // the legacy game port decode never answers at 0x200
  static std::span<const FaultKey<AcceleratorFaults>> faultKeys();
};

using AudioFaults =
    FaultRecord<AcLinkFaults, AcceleratorFaults, SpMemoryFaults, SignalProcessorFaults, MidiFaults, SpDmaFaults>;

struct AudioConfig {
  int bus = 0, device = 9;
  int irq = 11;
  std::optional<uint32_t> bar0, bar1;  // empty: placed by the bench ("auto")
  // No [audio.loopback] table: no cable (empty names). Both figures are
  // defined in analog_path.h.
  std::string loopbackFrom, loopbackTo;
  double noiseDbfs = -96.0, thdDb = -90.0;
  bool cdDrive = false;  // an [audio.cd] table: a drive plays into the CD input
  double cdLeftHz = 1500.0, cdRightHz = 3000.0, cdLevelDb = -3.0;
  std::string joystickAdapter = "loopback";
  int axisPercent = 100;
  bool midiExternalLoopback = true;
  AudioFaults faults;
};

}  // namespace bench
