// A picture of an analysed channel's spectrum, handed to the platform as a
// snapshot (SVG): the channel's verdict and figures beside their targets, the
// power spectrum with the fundamental and its band, the bands of harmonics 2
// to 5, the noise floor and the frequency and level windows, and beside it
// THD+N as a bar against its target.
#pragma once

#include <string>
#include <vector>

#include "sndcheck/analysis/audio_data.h"

// Which of a channel's figures met their targets, as the analysis judged.
struct ChannelVerdicts {
  bool frequency = true, level = true, thdn = true;
};

// The SVG text for `db` (the power spectrum, fftSize / 2 bins in dB).
std::string spectrumSvg(const std::string& title, const std::vector<float>& db, float sampleRate,
                        const ChannelBlock& channel, const ChannelVerdicts& verdicts);
