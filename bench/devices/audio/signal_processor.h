// The accelerator's signal processor (its instruction set is in sp_isa.h):
// the control registers in the BA1 window from 0x30000 (SPCR, the debug
// index and trap port, the DMA status, the frame timer), the frame sequencer
// that runs the program once every AC-link frame on the virtual clock while
// SPCR says run, and the exchange of each frame's samples with the codec.
//
// SPCR: 0x01 run; 0x04 run at frame (reads 1 until the processor has
// started, at the next frame); 0x02 stop at frame (reads 1 until it has
// stopped, at the next frame, which also clears run); 0x40 reset.
#pragma once

#include <array>
#include <cstdint>

#include "bench/core/clock.h"
#include "bench/core/fault_keys.h"
#include "bench/devices/audio/ac_link.h"
#include "bench/devices/audio/analog_path.h"
#include "bench/devices/audio/sp_dma.h"
#include "bench/devices/audio/sp_memory.h"

namespace bench {

struct SignalProcessorFaults {
  bool spNeverStarts = false;
  bool spNeverStops = false;  // SPCR's stop-at-frame bit never clears; the processor runs on
  static std::span<const FaultKey<SignalProcessorFaults>> faultKeys();
};

class SignalProcessor {
 public:
  SignalProcessor(Clock& clock, SpMemory& memory, AcLink& link, AnalogPath& analog, SpDma& dma,
                  const SignalProcessorFaults& faults);
  static bool handles(uint32_t offset) { return offset >= SpMemory::kControl; }
  uint32_t read(uint32_t offset) const;
  void write(uint32_t offset, uint32_t value);
  // Executing frames (started and not stopped by an illegal instruction).
  bool executing() const { return started_ && !halted_; }
  // Power-on: stopped and reset, its DMA engine idle, SPCR and the frame
  // timer 0.
  void powerOn();

 private:
  void reset();
  void wantFrames();
  void frame();
  void execute();
  uint32_t in(uint32_t port);
  void out(uint32_t port, uint32_t value);

  Clock& clock_;
  SpMemory& memory_;
  AcLink& link_;
  AnalogPath& analog_;
  SpDma& dma_;
  const SignalProcessorFaults& faults_;
  uint32_t spcr_ = 0, debugIndex_ = 0, frameTimer_ = 0;
  std::array<uint32_t, 8> traps_{};
  std::array<uint32_t, 16> r_{};
  bool started_ = false, halted_ = false;
  PcmFrame slotsOut_;
  AdcSample slotsIn_;
  EventId frameEvent_ = 0;
};

}  // namespace bench
