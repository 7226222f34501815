// The processor's start and stop, the capture hand-over and what the
// program records, and the capture buffer in conventional memory.
#include "platform/bench/bench_provider.h"
#include "platform/platform.h"
#include "sndcheck/device/registers.h"
#include "sndcheck/device/sp_image.h"
#include "sndcheck/device/timing.h"
#include "sndcheck/procedures/capture_buffer.h"
#include "sndcheck/procedures/procedures.h"
#include "test_support.h"

namespace {

class Streams : public SndcheckTest {
 protected:
  void SetUp() override {
    SndcheckTest::SetUp();
    openTestDevice();
  }
  void open(const std::string& faults = "") {
    if (!faults.empty()) {
      installBench(audioBench("irq = 11", "[audio.faults]\n" + faults));
      openTestDevice();
    }
    ASSERT_EQ(captureStdout([] { EXPECT_EQ(pSXDevice->OpenForStreaming(spImage()), 0); }), "");
    MixerSetup m{"LINE_IN", 0, "LINE_OUT", 0, kBothChannels};
    ASSERT_EQ(pSXDevice->SetupMixer(m), 0);
  }
  SXHardware& hw() { return *pSXDevice->m_pHw; }
  uint32_t spcr() { return hw().ReadDspMemory(kBa1Spcr); }
  // Runs `action`, checks what it printed and returns the board time it took in µs.
  uint64_t timed(const std::function<void()>& action, const std::string& printed) {
    uint64_t start = plat::microseconds();
    EXPECT_EQ(captureStdout(action), printed);
    return plat::microseconds() - start;
  }
};

TEST_F(Streams, StartAndStopAtFrames) {
  open();
  uint64_t took = timed([&] { EXPECT_EQ(hw().Start(), 0); }, "");
  EXPECT_GE(took, 125u);
  EXPECT_LT(took, 140u);  // the first poll finds it started
  EXPECT_EQ(spcr(), 0x21u);
  EXPECT_EQ(hw().ReadDspMemory(kBa1FrameTimer), 0xADFu);
  took = timed([&] { EXPECT_EQ(hw().Stop(), 0); }, "");
  EXPECT_EQ(spcr(), 0x20u);
  EXPECT_GE(took, 125u + 256 * 100 + 2500);  // stop, FIFO clearing, DMA check
  EXPECT_LT(took, 40000u);
  EXPECT_LT(timed([&] { EXPECT_EQ(hw().Start(), 0); }, ""), 140u);  // and again
}

TEST_F(Streams, ProcessorThatNeverStarts) {
  open("sp_never_starts = true");
  uint64_t took = timed([&] { EXPECT_EQ(hw().Start(), 30); }, "\n  Start(): SPCR_RUNFR never reset.");
  EXPECT_GE(took, 25u * 125);
  timed([&] { EXPECT_EQ(hw().Stop(), 0); }, "");  // a processor that never ran stops at once
  EXPECT_EQ(spcr(), 0x24u);
}

TEST_F(Streams, StopThatNeverComes) {
  open();
  ASSERT_EQ(hw().Start(), 0);
  hw().WriteRegister(kBa0ClockControl, 0x10);  // no more link frames: nothing happens at "the next frame"
  uint64_t took = timed([&] { EXPECT_EQ(hw().Stop(), 30); }, "\n  Stop(): Timed out waiting for stop at frame to reset.");
  EXPECT_GE(took, 25u * 125);
  EXPECT_LT(took, 25u * 140);  // each poll also reads the timer and SPCR
}

TEST_F(Streams, DmaThatNeverCompletes) {
  open("dma_never_completes = true");
  ASSERT_EQ(hw().Start(), 0);
  hw().StartCapture(0x30000);
  delayUnits(20);  // several blocks
  uint64_t took = timed([&] { EXPECT_EQ(hw().Stop(), 30); }, "\n  Stop(): Timed out waiting for DMAs to complete.");
  EXPECT_GE(took, 200u * 2500);
  EXPECT_EQ(plat::peekDword(plat::kLowMemory, 0x30000), 0u);
}

TEST_F(Streams, CaptureGoesToHostMemoryInBlocks) {
  open();
  hw().WriteDspMemory(kBa1CaptureControl, 0xABCD0000);
  ASSERT_EQ(hw().Start(), 0);
  delayUnits(20);
  hw().StartCapture(0x30000);
  EXPECT_EQ(hw().ReadDspMemory(kBa1CaptureControl), 0xABCD0040u);  // the processor's half kept
  EXPECT_EQ(hw().CaptureAddress(), 0x30000u);
  // 256 frames fill a block of 0x400 bytes; the address names the block on its way.
  plat::delayMicroseconds(256 * 21 * 3 + 100);
  EXPECT_EQ(hw().CaptureAddress(), 0x30000u + 2 * 0x400);
  ASSERT_EQ(hw().Stop(), 0);
  // Interleaved stereo, left first: the default cable brings back the
  // processor's 1500 Hz and 3000 Hz at 23197.
  int16_t leftPeak = 0, rightPeak = 0;
  for (uint32_t i = 0; i < 3 * 256; ++i) {
    const int16_t left = static_cast<int16_t>(plat::peekWord(plat::kLowMemory, 0x30000 + 4 * i));
    const int16_t right = static_cast<int16_t>(plat::peekWord(plat::kLowMemory, 0x30002 + 4 * i));
    leftPeak = std::max(leftPeak, left);
    rightPeak = std::max(rightPeak, right);
    if (i >= 32) {
      EXPECT_NEAR(left, static_cast<int16_t>(plat::peekWord(plat::kLowMemory, 0x30000 + 4 * (i - 32))), 3) << i;
      EXPECT_NEAR(right, static_cast<int16_t>(plat::peekWord(plat::kLowMemory, 0x30002 + 4 * (i - 16))), 3) << i;
    }
  }
  EXPECT_NEAR(leftPeak, 23197, 3);
  EXPECT_NEAR(rightPeak, 23197, 3);
  EXPECT_EQ(plat::peekDword(plat::kLowMemory, 0x30000 + 3 * 0x400), 0u);  // the fourth block was never sent
}

TEST_F(Streams, CaptureBufferAlignment) {
  // The first block of conventional memory starts 4 KB-aligned: handed over as it is.
  EXPECT_EQ(captureStdout([] { EXPECT_EQ(AllocateCaptureBuffer(), 0); }), "");
  EXPECT_EQ(CaptureBufferAddress, CapturedAudioDataBuffer);
  EXPECT_EQ(CaptureBufferAddress % 0x1000, 0u);
  const uint32_t first = CapturedAudioDataBuffer;
  FreeCaptureBuffer();
  // Behind a small block it does not: the next 4 KB boundary, with room behind it.
  uint16_t segment = 0;
  plat::Handle small = 0;
  ASSERT_EQ(plat::allocDosBuffer(0x100, &segment, &small), 0);
  EXPECT_EQ(captureStdout([] { EXPECT_EQ(AllocateCaptureBuffer(), 0); }), "");
  EXPECT_EQ(CapturedAudioDataBuffer, first + 0x100);
  EXPECT_EQ(CaptureBufferAddress, first + 0x1000);
  EXPECT_GE(CapturedAudioDataBuffer + 0x8FF0 - CaptureBufferAddress, 32753u);
  FreeCaptureBuffer();
  EXPECT_EQ(CapturedAudioDataBufferSelector, 0);
  plat::freeDosBuffer(small);
}

TEST_F(Streams, NoConventionalMemoryLeft) {
  uint16_t segment = 0;
  plat::Handle all = 0;
  ASSERT_EQ(plat::allocDosBuffer(0x80000, &segment, &all), 0);
  EXPECT_EQ(captureStdout([] { EXPECT_EQ(AllocateCaptureBuffer(), 1); }),
            "Can not get memory for CapturedAudioDataBuffer.\n");
}

}  // namespace
