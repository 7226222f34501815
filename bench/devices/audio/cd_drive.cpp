#include "bench/devices/audio/cd_drive.h"

#include <cmath>
#include <numbers>

#include "bench/devices/audio/audio_config.h"

namespace bench {

// 0 dB is a sine whose peak is the converters' full scale. Without a drive
// the CD input carries nothing.
CdDrive::CdDrive(const AudioConfig& cfg)
    : leftHz_(cfg.cdLeftHz),
      rightHz_(cfg.cdRightHz),
      amplitude_(cfg.cdDrive ? std::pow(10.0, cfg.cdLevelDb / 20.0) : 0.0) {}

AnalogStereo CdDrive::at(uint64_t ns) const {
  const double t = static_cast<double>(ns) * 1e-9;
  // The phase is taken modulo one period first, so that long runs keep
  // their precision: x - trunc(x) is exactly fmod(x, 1), without the call.
  auto tone = [&](double hz) {
    const double cycles = hz * t;
    return amplitude_ * std::sin(2 * std::numbers::pi * (cycles - std::trunc(cycles)));
  };
  return {tone(leftHz_), tone(rightHz_)};
}

}  // namespace bench
