// The arithmetic of the spectrum analysis: FFT, power spectrum and the
// levels of the fundamental, its harmonics and the noise. Single precision
// except where a step says otherwise.
#pragma once

#include <cstdint>

// Forward radix-2 FFT of `n` points in place, unscaled. `n` must be a power
// of two.
void fftForward(float* xr, float* xi, uint32_t n);

// Power spectrum in dB into xr[0 .. n/2 - 1], divided by `averages`; 0 on
// success, nonzero when the work array cannot be had.
int magnitudeDb(float* xr, const float* xi, uint32_t n, uint32_t averages);

struct SpectrumLevels {
  uint32_t peak;  // bin of the fundamental
  float frequency, level, h2, h3, h4, h5, noise, thd, thdn;
};

// Finds the fundamental in a power spectrum of `half` bins (dB) and measures
// the levels around it.
SpectrumLevels measureLevels(const float* spectrumDb, uint32_t half, uint32_t fftSize, float sampleRate);
