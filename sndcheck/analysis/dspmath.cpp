#include "sndcheck/analysis/dspmath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr float kPi = 3.1415927f;
// Bins on each side of the fundamental and of each harmonic that belong to it.
constexpr uint32_t kBandHalfWidth = 6;
// The first bin that may hold the fundamental: below it lie DC and the
// window's own low-frequency leakage.
constexpr uint32_t kFirstPeakBin = 7;
// Bins that the noise sum does not visit: bins 0 to 5 and five bands of 13.
constexpr float kUncountedNoiseBins = 71.0f;
constexpr float kPowerFloor = 1e-12f;

void bitReverse(float* xr, float* xi, uint32_t n) {
  uint32_t j = 1;
  for (uint32_t i = 1; i < n; ++i) {
    if (i < j) {
      std::swap(xr[i - 1], xr[j - 1]);
      std::swap(xi[i - 1], xi[j - 1]);
    }
    uint32_t k = n / 2;
    while (k >= 1 && k < j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

float powerOf(float db) { return std::pow(10.0f, db / 10.0f); }
float dbOf(float power) { return 10.0f * std::log10(power); }

bool inBand(uint32_t bin, uint32_t centre) {
  return bin + kBandHalfWidth >= centre && bin <= centre + kBandHalfWidth;
}

}  // namespace

void fftForward(float* xr, float* xi, uint32_t n) {
  bitReverse(xr, xi, n);
  for (uint32_t span = 2; span <= n; span *= 2) {
    const uint32_t h = span / 2;
    const float wr = std::cos(kPi / static_cast<float>(h));
    const float wi = -std::sin(kPi / static_cast<float>(h));
    float ur = 1.0f, ui = 0.0f;
    for (uint32_t j = 0; j < h; ++j) {
      for (uint32_t i = j; i < n; i += span) {
        const float tr = xr[i + h] * ur - xi[i + h] * ui;
        const float ti = xr[i + h] * ui + xi[i + h] * ur;
        xr[i + h] = xr[i] - tr;
        xi[i + h] = xi[i] - ti;
        xr[i] += tr;
        xi[i] += ti;
      }
      const float next = ur * wr - ui * wi;
      ui = ur * wi + ui * wr;
      ur = next;
    }
  }
}

int magnitudeDb(float* xr, const float* xi, uint32_t n, uint32_t averages) {
  const uint32_t half = n / 2;
  // Where several spectra would accumulate.
  float* power = static_cast<float*>(std::calloc(half ? half : 1, sizeof(float)));
  if (!power) {
    std::printf("dspmath - Failed malloc in magnitude calculation\n");
    return 1;
  }
  const float scale = static_cast<float>(half) * static_cast<float>(half);
  for (uint32_t i = 0; i < half; ++i) power[i] += (xr[i] * xr[i] + xi[i] * xi[i]) / scale;
  for (uint32_t i = 0; i < half; ++i)
    xr[i] = power[i] == 0.0f ? -150.0f
                             : std::log10(power[i] / static_cast<float>(averages)) * 0.5f * 20.0f;
  std::free(power);
  return 0;
}

SpectrumLevels measureLevels(const float* db, uint32_t half, uint32_t fftSize, float sampleRate) {
  SpectrumLevels r{};
  float best = -5000.0f;
  r.peak = kFirstPeakBin;
  for (uint32_t i = kFirstPeakBin; i < half; ++i)
    if (db[i] > best) {
      best = db[i];
      r.peak = i;
    }
  r.frequency = (sampleRate * 0.5f) / (static_cast<float>(fftSize) * 0.5f) * static_cast<float>(r.peak);

  float fundamental = 0.0f;
  const uint32_t last = std::min(r.peak + kBandHalfWidth, half ? half - 1 : 0);
  for (uint32_t i = r.peak - kBandHalfWidth; i <= last; ++i) fundamental += powerOf(db[i]);
  r.level = dbOf(std::max(fundamental, kPowerFloor));

  float harmonic[6] = {};
  float noiseSum = 0.0f;
  uint32_t noiseBins = 0;
  for (uint32_t i = kBandHalfWidth; i < half; ++i) {
    bool banded = inBand(i, r.peak);
    for (uint32_t k = 2; k <= 5; ++k)
      if (inBand(i, k * r.peak)) {
        harmonic[k] += powerOf(db[i]);
        banded = true;
      }
    if (!banded) {
      noiseSum += powerOf(db[i]);
      ++noiseBins;
    }
  }
  // The mean noise power per counted bin stands in for the bins not counted.
  // A spectrum without a single noise bin keeps its (zero) sum.
  float noise = noiseBins ? noiseSum + (noiseSum / static_cast<float>(noiseBins)) * kUncountedNoiseBins : noiseSum;
  auto floored = [](float sum) { return sum == 0.0f ? kPowerFloor : sum; };
  r.noise = dbOf(floored(noise));
  r.h2 = dbOf(floored(harmonic[2]));
  r.h3 = dbOf(floored(harmonic[3]));
  r.h4 = dbOf(floored(harmonic[4]));
  r.h5 = dbOf(floored(harmonic[5]));
  r.thd = dbOf(powerOf(r.h2) + powerOf(r.h3) + powerOf(r.h4) + powerOf(r.h5));
  r.thdn = static_cast<float>(10.0 * std::log10(std::pow(10.0, r.thd / 10.0) + std::pow(10.0, r.noise / 10.0)));
  return r;
}
