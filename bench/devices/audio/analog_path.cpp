#include "bench/devices/audio/analog_path.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "bench/devices/audio/audio_config.h"

namespace bench {

namespace {

// Record selector codes, in the order of kInputNames; those with a jack have a mixer volume register.
enum Source { kMic, kCd, kVideo, kAux, kLineIn, kStereoMix, kMonoMix, kPhone };
constexpr uint8_t kInputVolume[] = {0x0E, 0x12, 0x14, 0x16, 0x10, 0, 0, 0x0C};
// In the order of kOutputNames.
enum Output { kLineOut, kAltLineOut, kMonoOut };
constexpr uint8_t kOutputVolume[] = {0x02, 0x04, 0x06};

constexpr uint8_t kPcmVolume = 0x18, kRecordSelect = 0x1A, kRecordGain = 0x1C, kPowerdown = 0x26;
constexpr uint16_t kMute = 0x8000, kMicBoost = 0x0040;
constexpr uint16_t kAdcReady = 0x01, kDacReady = 0x02, kMixerReady = 0x0C;  // mixer and reference
constexpr double kStepDb = 1.5;

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }
double clip(double v) { return std::clamp(v, -1.0, 1.0); }
bool monoJack(int source) { return source == kMic || source == kPhone; }

template <size_t N>
int indexOf(const char* const (&names)[N], const std::string& name) {
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<int>(i);
  return -1;
}

}  // namespace

AnalogPath::AnalogPath(const AudioConfig& cfg, const Ac97Codec& codec, const CdDrive& cd)
    : codec_(codec),
      cd_(cd),
      // y = x + k x^2 turns a sine of amplitude a into a second harmonic of
      // amplitude k a^2 / 2: at the reference level that is thd_db.
      distortion_(2 * dbToGain(cfg.thdDb) / (dbToGain(kReferenceDb) * dbToGain(kReferenceDb))),
      // Noise of the power of a sine at noise_dbfs: sigma^2 = a^2 / 2.
      noiseSigma_(dbToGain(cfg.noiseDbfs) / std::numbers::sqrt2) {
  if (!cfg.loopbackFrom.empty() && !cfg.loopbackTo.empty()) {
    cableFrom_ = indexOf(kOutputNames, cfg.loopbackFrom);
    cableTo_ = indexOf(kInputNames, cfg.loopbackTo);
    if (cableTo_ == kStereoMix || cableTo_ == kMonoMix) cableFrom_ = cableTo_ = -1;  // no such jack
  }
  for (size_t i = 0; i < attenuation_.size(); ++i) attenuation_[i] = dbToGain(-kStepDb * static_cast<double>(i));
  for (size_t i = 0; i < inputGain_.size(); ++i) inputGain_[i] = dbToGain(kStepDb * (8.0 - static_cast<double>(i)));
  for (size_t i = 0; i < recordGain_.size(); ++i) recordGain_[i] = dbToGain(kStepDb * static_cast<double>(i));
}

// A stereo volume register: mute in bit 15, left attenuation in bits 13..8,
// right in bits 5..0 (the mono output uses the right field alone).
AnalogStereo AnalogPath::attenuated(uint8_t reg, AnalogStereo v) const {
  const uint16_t r = codec_.read(reg);
  if (r & kMute) return {};
  return {v.left * attenuation_[(r >> 8) & 0x3F], v.right * attenuation_[r & 0x3F]};
}

// The PCM signal plus every analog input that is not muted, at its volume
// (as its jack carried it in the frame before).
AnalogStereo AnalogPath::mixer(AnalogStereo pcm) {
  AnalogStereo mix = pcm;
  if (cdPending_ && !(codec_.read(kInputVolume[kCd]) & kMute)) takeCd();
  for (int s = 0; s < kSources; ++s) {
    if (!kInputVolume[s]) continue;
    const uint16_t r = codec_.read(kInputVolume[s]);
    if (r & kMute) continue;
    AnalogStereo in = jacks_[s];
    if (monoJack(s)) {
      double boost = s == kMic && (r & kMicBoost) ? 10.0 : 1.0;
      in = {in.left * boost, in.left * boost};
    }
    mix.left += in.left * inputGain_[monoJack(s) ? r & 0x1F : (r >> 8) & 0x1F];
    mix.right += in.right * inputGain_[r & 0x1F];
  }
  return {clip(mix.left), clip(mix.right)};
}

double AnalogPath::recorded(int source, bool right, AnalogStereo mix) {
  switch (source) {
    case kStereoMix: return right ? mix.right : mix.left;
    case kMonoMix: return (mix.left + mix.right) / 2;
    case kMic: return jacks_[kMic].left * (codec_.read(kInputVolume[kMic]) & kMicBoost ? 10.0 : 1.0);
    case kPhone: return jacks_[kPhone].left;  // a mono jack takes the plug's tip
    default:
      if (source == kCd && cdPending_) takeCd();
      return right ? jacks_[source].right : jacks_[source].left;
  }
}

void AnalogPath::takeCd() {
  jacks_[kCd] = cd_.at(cdAt_);
  cdPending_ = false;
}

void AnalogPath::powerOn() {
  jacks_ = {};
  cdPending_ = false;
  rng_ = kNoiseSeed;
}

AdcSample AnalogPath::frame(const PcmFrame* dac, uint64_t ns) {
  const uint16_t power = codec_.read(kPowerdown);
  AnalogStereo pcm;
  if (dac && (power & kDacReady)) pcm = attenuated(kPcmVolume, {dac->left / 32768.0, dac->right / 32768.0});
  AnalogStereo mix, outputs[3];
  if ((power & kMixerReady) == kMixerReady) {
    mix = mixer(pcm);
    for (int o = kLineOut; o <= kAltLineOut; ++o) {
      AnalogStereo v = attenuated(kOutputVolume[o], mix);
      outputs[o] = {clip(v.left), clip(v.right)};
    }
    double mono = (mix.left + mix.right) / 2;
    outputs[kMonoOut] = {clip(attenuated(kOutputVolume[kMonoOut], {mono, mono}).right), 0};
  }

  jacks_.fill({});
  cdAt_ = ns;
  cdPending_ = cableTo_ != kCd;  // a cable in the CD jack replaces the drive's output
  if (cableTo_ >= 0) {
    auto shaped = [this](double x) { return x + distortion_ * x * x; };
    jacks_[cableTo_] = {shaped(outputs[cableFrom_].left), shaped(outputs[cableFrom_].right)};
  }

  if (!(power & kAdcReady)) return {};
  const uint16_t select = codec_.read(kRecordSelect), gain = codec_.read(kRecordGain);
  double left = recorded((select >> 8) & 7, false, mix), right = recorded(select & 7, true, mix);
  if (gain & kMute) left = right = 0;
  left *= recordGain_[(gain >> 8) & 15];
  right *= recordGain_[gain & 15];
  const double u1 = uniform(), u2 = uniform();
  return {left, right, u1, u2, noiseSigma_};
}

namespace {
int16_t convert(double v) {
  return static_cast<int16_t>(std::clamp(std::lround(v * 32768.0), -32768l, 32767l));
}
}  // namespace

// The path's noise floor is Gaussian, from a fixed seed so that every run of
// a bench is the same: xorshift64* draws, one Box-Muller pair per frame (the
// cosine for the left channel, the sine for the right).
double AnalogPath::uniform() {
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return static_cast<double>((rng_ * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;  // [0, 1)
}

void AdcSample::workOut() {
  const double radius = std::sqrt(-2.0 * std::log(1.0 - u1_)) * sigma_;
  const double angle = 2 * std::numbers::pi * u2_;
  pcm_ = {convert(left_ + radius * std::cos(angle)), convert(right_ + radius * std::sin(angle))};
  pending_ = false;
}

}  // namespace bench
