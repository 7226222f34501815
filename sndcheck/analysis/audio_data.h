// The tone parameters, analysis settings, targets and results of one
// loopback test ("Audio Data Input Parameter Buffer").
#pragma once

#include <cstdint>

struct ChannelBlock {
  uint32_t errorCode;
  uint32_t fftSize;
  uint32_t averages;
  uint32_t window;
  float targetFreq;
  float freqMargin;
  float foundFreq;
  float levelTarget;
  float levelMargin;
  float foundLevel;
  float foundH2, foundH3, foundH4, foundH5;
  float foundNoise;
  float foundThd;
  float thdnTarget;
  float foundThdn;
};

struct AudioDataParams {
  uint32_t sampleRate;
  uint32_t bitsPerSample;
  float leftToneFreq;
  float rightToneFreq;
  uint32_t analysisRate;
  uint32_t sampleCount;
  int16_t* leftSamples;
  uint32_t analyseLeft;
  int16_t* rightSamples;
  uint32_t analyseRight;
  ChannelBlock left;
  ChannelBlock right;
};

// Sets every field to its default.
void initAudioDataParams(AudioDataParams* params);

// Analyses the channels the record selects and compares them with its
// targets: 0 when every analysed channel passed, else the bits 0x80 (left
// step failed; right not analysed), 0x40 (left out of tolerance), 0x20
// (right step failed), 0x10 (right out of tolerance).
uint32_t analyseAudio(AudioDataParams* params);
