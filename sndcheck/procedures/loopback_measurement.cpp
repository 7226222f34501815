// The audio and CD loopback tests: the signal processor plays its test
// signal, the codec records the chosen input into the capture buffer, and
// each channel of the recording is analysed against the file's targets.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/output_files.h"
#include "platform/platform.h"
#include "sndcheck/analysis/dsp.h"
#include "sndcheck/device/sp_image.h"
#include "sndcheck/device/timing.h"
#include "sndcheck/procedures/capture_buffer.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/procedures/spectrum_plot.h"
#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/report.h"

// Set by checkToneParameters for each run; the copying, the snapshots and the report choose
// between one and two channels by it.
int loopbackStereo = 0;
uint32_t samplesPerPeriod = 0;
uint32_t procedureBits = 0;

namespace {

// 200 units of 1194 µs, about 0.24 s.
constexpr uint32_t kSettleUnits = 200;
constexpr uint32_t kCaptureBytes = 0x4300;  // captured before the processor is stopped
constexpr uint32_t kDiscardedBytes = 0x600;  // the first 384 stereo frames
// Bounds the wait for the capture address, so a stalled transfer cannot hang the test.
constexpr uint32_t kCapturePolls = 65535;
constexpr uint32_t kChannelSamples = 4096;
constexpr uint32_t kBufferLimit = 0x8000;

// Owned here from copyChannels to releaseChannels; the test's AudioDataParams only borrows the
// pointers, which must not be used after the release.
int16_t* LeftChannelSampleBuffer = nullptr;
int16_t* RightChannelSampleBuffer = nullptr;

bool whole(float v) { return v == std::floor(v); }

void copyName(char* to, size_t size, const char* from) { std::snprintf(to, size, "%s", from); }

// Copies the recording out of the capture buffer: both channels split, or
// (mono) 4096 consecutive words. False, with the buffers released, when
// memory is short.
bool copyChannels(bool stereo) {
  LeftChannelSampleBuffer = new (std::nothrow) int16_t[kChannelSamples];
  if (!LeftChannelSampleBuffer) {
    std::printf("Can not get memory for LeftChannelSampleBuffer.\n");
    return false;
  }
  if (!stereo) {
    for (uint32_t i = 0; i < kChannelSamples; ++i) LeftChannelSampleBuffer[i] = capturedWord(kDiscardedBytes + 2 * i);
    return true;
  }
  RightChannelSampleBuffer = new (std::nothrow) int16_t[kChannelSamples];
  if (!RightChannelSampleBuffer) {
    // The left buffer goes too, so a caller that sees false has no sample buffer to release.
    delete[] LeftChannelSampleBuffer;
    LeftChannelSampleBuffer = nullptr;
    std::printf("Can not get memory for RightChannelSampleBuffer.\n");
    return false;
  }
  // Frames are interleaved, left word first: frame 0 lies at offsets 0x600 and 0x602, frame 1 at
  // 0x604 and 0x606.
  for (uint32_t i = 0; i < kChannelSamples; ++i) {
    LeftChannelSampleBuffer[i] = capturedWord(kDiscardedBytes + 4 * i);
    RightChannelSampleBuffer[i] = capturedWord(kDiscardedBytes + 4 * i + 2);
  }
  return true;
}

// delete[] accepts null, so this also serves a mono run and a repeated call.
void releaseChannels() {
  delete[] LeftChannelSampleBuffer;
  delete[] RightChannelSampleBuffer;
  LeftChannelSampleBuffer = RightChannelSampleBuffer = nullptr;
}

// A picture of each channel that the analysis went through, when the
// platform keeps pictures.
void snapshotSpectra(const LOOPBACK_TEST* test, uint32_t result) {
  if (!plat::wantsSnapshots()) return;
  const AudioDataParams& p = *test->params;
  const char* kind = test->type == kCdLoopbackTest ? "cd-loopback" : "audio-loopback";
  // A left step failure leaves out the right channel as well, while a right one still lets the
  // left channel be drawn.
  struct Channel {
    const char* name;
    const ChannelBlock& block;
    const int16_t* samples;
    bool analysed;
    uint32_t freqBit, levelBit, thdnBit;  // the channel's bits of its errorCode
  } channels[] = {
      {loopbackStereo ? "left" : "mono", p.left, p.leftSamples, p.analyseLeft == 1 && !(result & kLeftStepFailed),
       kLeftFreqFailed, kLeftLevelFailed, kLeftThdnFailed},
      {"right", p.right, p.rightSamples, p.analyseRight == 1 && !(result & (kLeftStepFailed | kRightStepFailed)), kRightFreqFailed,
       kRightLevelFailed, kRightThdnFailed},
  };
  for (const Channel& c : channels) {
    std::vector<float> db;
    if (!c.analysed || !channelSpectrum(p, c.block, c.samples, db)) continue;
    const std::string name = std::string(kind) + "-" + c.name;
    // The three flags are the inverted failure bits: true means that frequency, level or THD+N did
    // not fail.
    plat::saveSnapshot((name + ".svg").c_str(), spectrumSvg(name, db, static_cast<float>(p.analysisRate), c.block,
                                   {!(c.block.errorCode & c.freqBit), !(c.block.errorCode & c.levelBit),
                                    !(c.block.errorCode & c.thdnBit)}));
  }
}

}  // namespace

// Returns 0 when the test can run. loopbackStereo is set before the first check that can fail, but
// samplesPerPeriod only once a tone has been found, so a rejected set can leave its earlier value
// standing.
uint32_t checkToneParameters(SXDevice* device, const AudioDataParams* p) {
  // Equal frequencies mean stereo, and so do two different nonzero ones; a single zero means mono.
  // As the left tone must be at least 20 Hz, a mono test has to give its tone as the left one.
  if (p->leftToneFreq == p->rightToneFreq) loopbackStereo = 1;
  else loopbackStereo = p->leftToneFreq == 0.0f || p->rightToneFreq == 0.0f ? 0 : 1;
  if (p->bitsPerSample != 16) return 1;
  if (p->leftToneFreq < 20.0f || p->leftToneFreq > 20000.0f) return 1;
  if (p->sampleRate < 5510 || p->sampleRate > 48000 || p->sampleRate != p->analysisRate) return 1;
  if (p->leftToneFreq > static_cast<float>(p->sampleRate / 2)) return 1;
  // The tone is moved up to the next frequency with a whole number of
  // samples a period; one that never gets there (a fractional frequency)
  // fails instead of searching on.
  const float rate = static_cast<float>(p->sampleRate);
  // At 48000 Hz a tone of 997 Hz gives 48.14 samples a period, so the search passes 998 and 999
  // and stops at 1000 with 48. A whole-numbered tone ends at the rate itself at the latest. The
  // parameters keep the frequency asked for; only samplesPerPeriod reflects the move.
  float tone = p->leftToneFreq;
  if (!whole(rate / tone))
    for (tone += 1.0f; tone <= rate && !whole(rate / tone); tone += 1.0f) {
    }
  if (tone > rate) return 1;
  samplesPerPeriod = static_cast<uint32_t>(rate / tone);
  const uint32_t frameSamples = samplesPerPeriod * (loopbackStereo ? 2 : 1);
  if (frameSamples * 6 >= kBufferLimit) {
    std::printf("\n       Error: Capture buffer will go beyond 64k size.");
    std::printf("\n       Choose another tone frequency or sample rate.\n");
    return 1;
  }
  if (device->m_pPci->interruptLine == 0) return 1;
  return 0;
}

// Returns a setup failure code or the result bits of analyseAudio. Parameters are checked before
// anything is allocated or the chip is touched, and every exit after the allocation must give the
// capture buffer back.
uint32_t runLoopbackTest(SXDevice* device, const LOOPBACK_TEST* test) {
  MixerSetup mixer = kMixerTemplate;
  AudioDataParams* p = test->params;
  if (checkToneParameters(device, p)) return loopback_bits::kInvalidParameters;
  if (AllocateCaptureBuffer()) return loopback_bits::kNoMemory;
  if (device->OpenForStreaming(spImage())) {
    FreeCaptureBuffer();
    return loopback_bits::kOpenFailed;
  }
  copyName(mixer.input, sizeof mixer.input, test->input);
  mixer.inputVolume = static_cast<uint32_t>(test->inputVolume);
  copyName(mixer.output, sizeof mixer.output, test->output);
  mixer.outputVolume = static_cast<uint32_t>(test->outputVolume);
  if (device->SetupMixer(mixer)) {
    FreeCaptureBuffer();
    return loopback_bits::kMixerFailed;
  }

  SXHardware* hw = device->m_pHw;
  // The processor runs for the settling time before recording begins. The buffer is cleared before
  // StartCapture, as clearing it later would wipe fresh samples.
  hw->Start();
  delayUnits(kSettleUnits);
  ClearCaptureBuffer();
  hw->StartCapture(CaptureBufferAddress);
  // Ends when 0x4300 bytes have arrived or the polls run out; in the second case the analysis
  // still goes ahead, on a buffer that was zeroed beforehand.
  for (uint32_t i = 0; i < kCapturePolls && hw->CaptureAddress() < CaptureBufferAddress + kCaptureBytes; ++i) {
  }
  // A processor that did not stop, or whose transfers did not finish, would
  // go on writing into the buffer after it is given back: it is reset.
  if (hw->Stop()) hw->ResetProcessor();

  const bool stereo = loopbackStereo != 0;
  if (!copyChannels(stereo)) {
    FreeCaptureBuffer();
    return loopback_bits::kNoMemory;
  }
  // The samples are already copied, so stereo gives the buffer back before the analysis and mono
  // after it; each path must free it exactly once.
  if (stereo) FreeCaptureBuffer();
  p->sampleCount = kChannelSamples;
  p->left.fftSize = p->right.fftSize = kChannelSamples;
  p->leftSamples = LeftChannelSampleBuffer;
  p->analyseLeft = 1;
  p->rightSamples = stereo ? RightChannelSampleBuffer : nullptr;
  p->analyseRight = stereo ? 1 : 0;
  const uint32_t result = analyseAudio(p);
  snapshotSpectra(test, result);
  releaseChannels();
  if (!stereo) FreeCaptureBuffer();
  return result;
}

namespace {

void reportTargets(const ChannelBlock& c) {
  char line[160];
  std::snprintf(line, sizeof line, "           Frequency Target (Hz):  %.4f +/- %.4f\n", c.targetFreq, c.freqMargin);
  reportLine(line);
  std::snprintf(line, sizeof line, "                           Found:  %.4f\n", c.foundFreq);
  reportLine(line);
  std::snprintf(line, sizeof line, "           Magnitude Target (dB):  %.4f +/- %.4f\n", c.levelTarget, c.levelMargin);
  reportLine(line);
  std::snprintf(line, sizeof line, "                           Found:  %.4f\n", c.foundLevel);
  reportLine(line);
  std::snprintf(line, sizeof line, "                THD+N Target(dB):  %.4f\n", c.thdnTarget);
  reportLine(line);
  std::snprintf(line, sizeof line, "                           Found:  %.4f\n", c.foundThdn);
  reportLine(line);
}

// Several step bits can be set in one errorCode; each gets its own message.
void reportStepFailure(const char* channel, uint32_t errorCode) {
  char line[160];
  std::snprintf(line, sizeof line, " ->  Error: General program failure (%s channel, code %.8Xh)\n", channel, errorCode);
  reportLine(line);
  for (const ResultBit& step : loopback_bits::kSteps)
    if (errorCode & step.mask) reportLine(dspStepMessage(step.mask));
}

}  // namespace

// Returns 0 for a pass, else the input's source code combined with the test type: CD contributes
// 1, an unknown name 15. The detailed failure bits are left in procedureBits.
uint32_t reportLoopbackTest(SXDevice* device, const LOOPBACK_TEST* test) {
  const uint32_t result = runLoopbackTest(device, test);
  procedureBits = result;
  const bool cd = test->type == kCdLoopbackTest;
  const char* verdict = result ? "FAILED" : "PASSED";
  // The names come from the initialisation file: escaped like every echoed name.
  const std::string input = plat::printable(test->input), output = plat::printable(test->output);
  char line[512];
  if (cd) std::snprintf(line, sizeof line, "  * %s LOOPBACK ... %s\n", input.c_str(), verdict);
  else std::snprintf(line, sizeof line, "  * %s TO %s LOOPBACK ... %s\n", output.c_str(), input.c_str(), verdict);
  reportLine(line);
  const AudioDataParams& p = *test->params;
  if (!result) {
    reportLine(loopbackStereo ? "     ->   Left channel results:\n" : "     ->   Mono channel results:\n");
    reportTargets(p.left);
    if (loopbackStereo) {
      reportLine("     ->  Right channel results:\n");
      reportTargets(p.right);
    }
    return 0;
  }
  if (result & loopback_bits::kNoMemory) reportLine("     ->  Unable to Allocate audio tone buffer\n");
  if (result & loopback_bits::kInvalidParameters)
    reportLine("     ->  Invalid or incompatible input parameter found.  Check input file.\n");
  if (result & loopback_bits::kMixerFailed) reportLine("     ->  Error: Problem setting up AC97 mixer.\n");
  // A channel out of tolerance has its targets and found values printed; a failed step prints the
  // error code and step messages instead.
  if (result & kLeftOutOfTolerance) {
    reportLine("     ->  Error: Left channel audio failure\n");
    reportTargets(p.left);
  }
  if (result & kLeftStepFailed) reportStepFailure("left", p.left.errorCode);
  if (result & kRightOutOfTolerance) {
    reportLine("     ->  Error: Right channel audio failure\n");
    reportTargets(p.right);
  }
  if (result & kRightStepFailed) reportStepFailure("right", p.right.errorCode);
  reportLine("\n");
  return static_cast<uint32_t>(inputSourceCode(test->input)) | test->type;
}

// The sample buffers are really released, but the capture buffer's variables are only zeroed, so a
// buffer still held must go through FreeCaptureBuffer first.
void resetLoopbackState() {
  releaseChannels();
  loopbackStereo = 0;
  samplesPerPeriod = 0;
  procedureBits = 0;
  resetCaptureBuffer();
}
