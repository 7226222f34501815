/*
 * Measures captured channels against their targets. analyseAudio takes the left channel, then the
 * right; each goes through runChannel, which sets up a fresh DspStruct, windows the samples, pads
 * them into xr, transforms them and reads the levels. The steps share the record's buffers and
 * must keep their order, since xr holds first samples, then a spectrum, then decibels. A failed
 * step ends the channel with its bit in errorCode, while a missed target only sets a comparison
 * bit.
 */
#include "sndcheck/analysis/dsp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "sndcheck/analysis/dspmath.h"

namespace {

void initDsp(DspStruct& d, const ChannelBlock& ch, const AudioDataParams& p) {
  // Clears the allocated flags, which releaseBuffers relies on when allocation stops half-way.
  d = DspStruct{};
  d.fftSize = ch.fftSize;
  d.window = ch.window;
  d.averages = ch.averages;
  d.fullScale = 32767.0f;
  d.sampleRate = static_cast<float>(p.analysisRate);
  d.sampleCount = p.sampleCount;
}

float* zeroedFloats(uint32_t count, const char* name) {
  // calloc may return null for a count of zero, which would look like a failure, so at least one
  // float is requested.
  float* b = static_cast<float*>(std::calloc(count ? count : 1, sizeof(float)));
  if (!b) std::printf("dsp - couldn't allocate buffer for %s\n", name);
  return b;
}

bool allocateBuffers(DspStruct& d) {
  d.stream = zeroedFloats(d.sampleCount, "stream");
  d.streamAllocated = d.stream != nullptr;
  if (!d.streamAllocated) return false;
  d.xr = zeroedFloats(d.fftSize, "xr");
  d.xrAllocated = d.xr != nullptr;
  if (!d.xrAllocated) return false;
  d.xi = zeroedFloats(d.fftSize, "xi");
  d.xiAllocated = d.xi != nullptr;
  return d.xiAllocated;
}

void releaseBuffers(DspStruct& d) {
  if (d.streamAllocated) std::free(d.stream);
  if (d.xrAllocated) std::free(d.xr);
  if (d.xiAllocated) std::free(d.xi);
  d.streamAllocated = d.xrAllocated = d.xiAllocated = false;
  d.stream = d.xr = d.xi = nullptr;
}

// Keeps the 16-bit range; zeroPadChannel does the scaling later.
void copyAndConvert(DspStruct& d, const int16_t* samples) {
  for (uint32_t i = 0; i < d.sampleCount; ++i) d.stream[i] = static_cast<float>(samples[i]);
}

// Periodic 7-term window scaled to unit mean power.
void applyWindow(DspStruct& d) {
  // Any other value leaves the samples unweighted.
  if (d.window != 1) return;
  const double step = 2.0 * std::numbers::pi / static_cast<double>(d.sampleCount);
  for (uint32_t i = 0; i < d.sampleCount; ++i) {
    // cos(k t) from cos(t) by the Chebyshev recurrence: one cosine per sample.
    const double c1 = std::cos(static_cast<double>(i) * step);
    // Each step uses cos(kt) = 2 cos(t) cos((k-1)t) - cos((k-2)t). The weights run from almost 0
    // at the first sample to about 2.27 in the middle.
    const double c2 = 2 * c1 * c1 - 1, c3 = 2 * c1 * c2 - c1, c4 = 2 * c1 * c3 - c2;
    const double c5 = 2 * c1 * c4 - c3, c6 = 2 * c1 * c5 - c4;
    const double w = 0.6164032 - 0.98537117 * c1 + 0.49603772 * c2 - 0.14992233 * c3 + 0.024587192 * c4 -
                     0.0017660465 * c5 + 0.000031581189 * c6;
    d.stream[i] *= static_cast<float>(w);
  }
}

}  // namespace

// The samples, scaled to full scale, centred in the FFT input.
bool zeroPadChannel(DspStruct& d) {
  if (d.sampleCount > d.fftSize) return false;
  const uint32_t pad = d.fftSize - d.sampleCount;
  // 2045 samples in an FFT of 2048 leave a pad of 3: 2 zeros in front and 1 behind.
  const uint32_t front = (pad + 1) / 2;
  // The padding is not written, so xr must still be all zeros from its allocation.
  for (uint32_t j = 0; j < d.sampleCount; ++j) d.xr[front + j] = d.stream[j] / d.fullScale;
  return true;
}

namespace {

// 8 & 7 is 0 and passes; 6 & 5 is 4 and fails. Sizes 0 and 1 are refused by the first test.
bool powerOfTwo(uint32_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// Runs the pipeline on one channel; returns the step-failure bit, or 0.
uint32_t analyseChannel(DspStruct& d, const int16_t* samples) {
  // Failures return without freeing anything; runChannel releases the buffers on both of its
  // paths.
  if (!allocateBuffers(d)) return kDspAllocFailed;
  copyAndConvert(d, samples);
  applyWindow(d);
  if (!zeroPadChannel(d)) return kDspZeroPadFailed;
  // Sizes that are not a power of two have no radix-2 transform.
  if (!powerOfTwo(d.fftSize)) return kDspFftFailed;
  fftForward(d.xr, d.xi, d.fftSize);
  // An average count of 0 is taken as 1, because magnitudeDb divides by it.
  if (magnitudeDb(d.xr, d.xi, d.fftSize, d.averages ? d.averages : 1) != 0) return kDspMagnitudeFailed;
  // Only the lower half of the bins is in decibels now; the rest of xr still holds raw FFT output.
  const SpectrumLevels l = measureLevels(d.xr, d.fftSize / 2, d.fftSize, d.sampleRate);
  d.level = l.level;
  d.frequency = l.frequency;
  d.h2 = l.h2;
  d.h3 = l.h3;
  d.h4 = l.h4;
  d.h5 = l.h5;
  d.noise = l.noise;
  d.thd = l.thd;
  d.thdn = l.thdn;
  return 0;
}

// Target comparison; limits are inclusive. `shift` 0 for the left channel's
// bits, 3 for the right's.
uint32_t compareWithTargets(const ChannelBlock& c, int shift) {
  uint32_t bits = 0;
  if (std::fabs(c.foundFreq) < std::fabs(c.targetFreq - c.freqMargin) ||
      std::fabs(c.foundFreq) > std::fabs(c.targetFreq + c.freqMargin))
    bits |= kLeftFreqFailed;
  // A target of -3 with a margin of 1 accepts -4 to -2.
  if (c.foundLevel < c.levelTarget - c.levelMargin || c.foundLevel > c.levelTarget + c.levelMargin)
    bits |= kLeftLevelFailed;
  // One-sided: a lower THD+N is better, so there is no lower limit.
  if (c.foundThdn > c.thdnTarget) bits |= kLeftThdnFailed;
  // For the right channel 0x200 becomes 0x1000, which is kRightFreqFailed.
  return bits << shift;
}

void copyResults(ChannelBlock& c, const DspStruct& d) {
  c.foundLevel = d.level;
  c.foundFreq = d.frequency;
  c.foundH2 = d.h2;
  c.foundH3 = d.h3;
  c.foundH4 = d.h4;
  c.foundH5 = d.h5;
  c.foundNoise = d.noise;
  c.foundThd = d.thd;
  c.foundThdn = d.thdn;
}

// One channel from start to end; returns false on a step failure (its bit is
// in the channel's errorCode).
bool runChannel(AudioDataParams& p, ChannelBlock& c, const int16_t* samples, int shift) {
  c.errorCode = 0;
  DspStruct d;
  initDsp(d, c, p);
  const uint32_t failed = analyseChannel(d, samples);
  // The found values are not touched on this path, so they keep what the record held before.
  if (failed) {
    c.errorCode |= failed;
    releaseBuffers(d);
    return false;
  }
  copyResults(c, d);
  c.errorCode |= compareWithTargets(c, shift);
  releaseBuffers(d);
  return true;
}

}  // namespace

// Only a flag of exactly 1 selects a channel. With neither selected the result is 0, and a skipped
// channel keeps its old errorCode.
uint32_t analyseAudio(AudioDataParams* p) {
  uint32_t result = 0;
  if (p->analyseLeft == 1) {
    if (!runChannel(*p, p->left, p->leftSamples, 0)) return kLeftStepFailed;
    if (p->left.errorCode) result |= kLeftOutOfTolerance;
  }
  if (p->analyseRight == 1) {
    // The left verdict is kept: left out of tolerance and a failed right step give 0x40 | 0x20 =
    // 0x60.
    if (!runChannel(*p, p->right, p->rightSamples, 3)) return result | kRightStepFailed;
    if (p->right.errorCode) result |= kRightOutOfTolerance;
  }
  return result;
}

// Takes a single bit; a value with several bits set matches no case and gives nullptr.
const char* dspStepMessage(uint32_t bit) {
  switch (bit) {
    case kDspInitFailed: return "            Failure initializing the dsp struct\n";
    case kDspAllocFailed: return "            Failure allocating dsp struct buffers\n";
    case kDspCopyFailed: return "            Failure copying & converting buffers\n";
    case kDspNormaliseFailed: return "            Failure normalizing the channel data\n";
    case kDspWindowFailed: return "            Failure windowing the channel data\n";
    case kDspZeroPadFailed: return "            Failure zero-padding the channel data\n";
    case kDspFftFailed: return "            Failure running the fft on the channel data\n";
    case kDspMagnitudeFailed: return "            Failure calculating magnitude from fft results\n";
    case kDspLevelsFailed: return "            Failure calculating the snr, thd, and thdn\n";
    default: return nullptr;
  }
}
