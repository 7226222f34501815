/*
 * Fills a loopback test's record with defaults. Both channels share every setting but the target
 * frequency.
 */
#include "sndcheck/analysis/audio_data.h"

namespace {
ChannelBlock channelDefaults(float targetFreq) {
  ChannelBlock c{};
  c.fftSize = 2048;
  c.averages = 1;
  c.window = 1;
  c.targetFreq = targetFreq;
  c.freqMargin = 20.0f;
  c.levelTarget = -3.0f;
  c.levelMargin = 1.0f;
  c.thdnTarget = -70.0f;
  return c;
}
}  // namespace

void initAudioDataParams(AudioDataParams* params) {
  *params = AudioDataParams{};
  params->sampleRate = 48000;
  params->bitsPerSample = 16;
  params->leftToneFreq = 1000.0f;
  params->rightToneFreq = 1000.0f;
  params->analysisRate = 48000;
  params->sampleCount = 2048;
  params->left = channelDefaults(1500.0f);
  params->right = channelDefaults(3000.0f);
}
