// A picture of an analysed channel's spectrum, handed to the platform as a
// snapshot (SVG): the power spectrum, the fundamental and its band, the
// bands of harmonics 2 to 5, the noise floor, and the targets.
#pragma once

#include <string>
#include <vector>

#include "sndcheck/analysis/audio_data.h"

// The SVG text for `db` (the power spectrum, fftSize / 2 bins in dB).
std::string spectrumSvg(const std::string& title, const std::vector<float>& db, float sampleRate,
                        const ChannelBlock& channel);
