// The signal processor's start and stop, and the hand-over of the capture
// buffer to its program.
#include <cstdio>

#include "sndcheck/device/registers.h"
#include "sndcheck/device/sx_hardware.h"
#include "sndcheck/device/timing.h"

namespace {
constexpr uint32_t kSpcrRun = 0x01, kSpcrStopAtFrame = 0x02, kSpcrRunAtFrame = 0x04, kSpcrKept = 0x20;
constexpr uint32_t kFrameTimerValue = 0xADF;
constexpr uint32_t kDmaAllDone = 0x07;
constexpr uint32_t kCaptureEnable = 0x0040;
// The frame handshake may take 25 x 125 µs, about 3 ms; the DMAs get 200 x 2500 µs = 500 ms.
constexpr int kSpcrPolls = 25, kDmaPolls = 200;
constexpr uint32_t kSpcrPollUs = 125, kDmaPollUs = 2500;
}  // namespace

// Sets the run bits, 0x25 after a reset, and waits until the chip clears the run-at-frame bit as
// its acknowledgement. Each poll stores the register in m_Spcr, so Stop builds on what the chip
// last reported.
int SXHardware::Start() {
  WriteDspMemory(kBa1FrameTimer, kFrameTimerValue);
  m_Spcr |= kSpcrKept | kSpcrRunAtFrame | kSpcrRun;
  WriteDspMemory(kBa1Spcr, m_Spcr);
  for (int i = 0; i < kSpcrPolls; ++i) {
    delayMicroseconds(kSpcrPollUs);
    m_Spcr = ReadDspMemory(kBa1Spcr);
    if (!(m_Spcr & kSpcrRunAtFrame)) return 0;
  }
  std::printf("\n  Start(): SPCR_RUNFR never reset.");
  return 30;
}

int SXHardware::Stop() {
  m_Spcr |= kSpcrStopAtFrame;
  WriteDspMemory(kBa1Spcr, m_Spcr);
  bool stopped = false;
  for (int i = 0; i < kSpcrPolls && !stopped; ++i) {
    delayMicroseconds(kSpcrPollUs);
    m_Spcr = ReadDspMemory(kBa1Spcr);
    stopped = !(m_Spcr & kSpcrStopAtFrame);
  }
  if (!stopped) {
    // Start only adds bits to m_Spcr, so a stop request left in it would be written again with the
    // next start.
    m_Spcr &= ~kSpcrStopAtFrame;
    std::printf("\n  Stop(): Timed out waiting for stop at frame to reset.");
    return 30;
  }
  ClearSerialFifos();
  for (int i = 0; i < kDmaPolls; ++i) {
    delayMicroseconds(kDmaPollUs);
    if ((ReadDspMemory(kBa1DmaStatus) & 0xFF) == kDmaAllDone) return 0;
  }
  std::printf("\n  Stop(): Timed out waiting for DMAs to complete.");
  return 30;
}

void SXHardware::StartCapture(uint32_t address) {
  WriteDspMemory(kBa1CaptureAddress, address);
  const uint32_t control = ReadDspMemory(kBa1CaptureControl);
  // The address is already in place when capture is enabled. The upper half of the control word is
  // kept and the lower replaced: 0x12345678 becomes 0x12340040.
  WriteDspMemory(kBa1CaptureControl, (control & 0xFFFF0000u) | kCaptureEnable);
}

uint32_t SXHardware::CaptureAddress() { return ReadDspMemory(kBa1CaptureAddress); }
