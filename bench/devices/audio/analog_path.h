// The codec's analog side and what is plugged into it, one AC-link frame at
// a time: the DAC, the PCM volume, the output mixer with the analog inputs,
// the three outputs (line out on Master Volume, alternate line out on
// Headphone Volume, mono out on Master Volume Mono, 1.5 dB steps and mute),
// the loopback cable of [audio.loopback] from an output jack to an input
// jack with its second-harmonic distortion, the CD drive on the CD input,
// the record selector, the record gain (1.5 dB steps) and the ADC with the
// path's noise floor and 16-bit quantisation.
//
// Levels are in units of the converters' full scale: a DAC word of 32767
// leaves it at 1.0, and 1.0 reaches the ADC's largest word. With the PCM
// volume at 0 (this codec's PCM volume attenuates from the DAC's full
// scale), the output volume at 0 and the record gain at 0, a cable brings a
// played word back unchanged apart from noise and distortion.
//
// The two figures of [audio.loopback], on the scale of the programs' levels
// (dB relative to a full-scale sine):
// - thd_db: the level of the second harmonic that the cable adds to a sine
//   at the reference level of -3 dB (the test signal's level). It follows the
//   square of the signal: 2 dB per dB above or below the reference.
// - noise_dbfs: the noise the path adds before the ADC, white over the whole
//   band (0 to 24 kHz), as the level of a sine of the same power.
// The converters' 16-bit rounding comes on top: through a perfect cable the
// test signal reads about -95 dB of noise and a THD below -100 dB.
// So a -3 dB tone through a cable with thd_db = -70 and noise_dbfs = -80
// measures THD -70 dB, noise -80 dB and THD+N -69.6 dB (their power sum).
#pragma once

#include <array>
#include <cstdint>

#include "bench/devices/audio/ac97_codec.h"
#include "bench/devices/audio/audio_jacks.h"
#include "bench/devices/audio/cd_drive.h"

namespace bench {

struct AudioConfig;

// A sample of AC-link slots 3 and 4.
struct PcmFrame {
  int16_t left = 0, right = 0;
};

// The ADC's sample of one frame: the level at the converter and the two
// uniform draws of its noise. The noise and the rounding are worked out when
// the sample is first read; most frames' samples never are.
class AdcSample {
 public:
  AdcSample() = default;  // silence
  AdcSample(double left, double right, double u1, double u2, double sigma)
      : left_(left), right_(right), u1_(u1), u2_(u2), sigma_(sigma), pending_(true) {}
  PcmFrame pcm() {
    if (pending_) workOut();
    return pcm_;
  }

 private:
  void workOut();
  double left_ = 0, right_ = 0, u1_ = 0, u2_ = 0, sigma_ = 0;
  bool pending_ = false;
  PcmFrame pcm_;
};

class AnalogPath {
 public:
  static constexpr double kReferenceDb = -3.0;  // where thd_db holds

  AnalogPath(const AudioConfig& cfg, const Ac97Codec& codec, const CdDrive& cd);
  // One frame at `ns`: the DAC converts `dac` (nullptr: the output slots
  // carried nothing valid) and the ADC delivers its sample of this frame.
  AdcSample frame(const PcmFrame* dac, uint64_t ns);
  // Power-on: the jacks silent, the noise source from its start.
  void powerOn();

 private:
  static constexpr int kSources = kInputCount;  // the record selector's inputs, by code
  AnalogStereo attenuated(uint8_t reg, AnalogStereo v) const;
  AnalogStereo mixer(AnalogStereo pcm);
  double recorded(int source, bool right, AnalogStereo mix);
  void takeCd();
  double uniform();

  const Ac97Codec& codec_;
  const CdDrive& cd_;
  int cableFrom_ = -1, cableTo_ = -1;  // output and input jack of the cable, -1: none
  double distortion_, noiseSigma_;
  std::array<double, 64> attenuation_{};  // 1.5 dB steps down from 0 dB
  std::array<double, 32> inputGain_{};    // analog input volumes: 8 is 0 dB
  std::array<double, 16> recordGain_{};   // 1.5 dB steps up from 0 dB
  std::array<AnalogStereo, kSources> jacks_{};  // what each input jack carried last
  // The CD drive's output in the last frame is worked out when something
  // takes it (a muted CD input that is not recorded needs no sine): the
  // frame's time until then.
  uint64_t cdAt_ = 0;
  bool cdPending_ = false;
  static constexpr uint64_t kNoiseSeed = 0x9E3779B97F4A7C15ull;
  uint64_t rng_ = kNoiseSeed;
};

}  // namespace bench
