// A CD drive playing a test disc into the card's CD input: a sine on each
// channel at the frequencies and level of the bench file's [audio.cd]; with
// no such table no drive is fitted and the input stays silent.
#pragma once

#include <cstdint>


namespace bench {

struct AudioConfig;

struct AnalogStereo {
  double left = 0, right = 0;  // in units of the converters' full scale
};

class CdDrive {
 public:
  explicit CdDrive(const AudioConfig& cfg);
  // The drive's analog output at `ns` of board time.
  AnalogStereo at(uint64_t ns) const;

 private:
  double leftHz_, rightHz_, amplitude_;
};

}  // namespace bench
