// What a run's report asks of the platform: its name, the bench file, the
// board time and wall time so far, and the pictures it kept. A small query,
// so that the platform knows nothing of what the programs report.
#pragma once

#include <string>
#include <vector>

namespace plat {

struct RunInfo {
  std::string platform;        // "bench" or "linux"; empty before start()
  std::string benchFile;       // the bench file in use; empty for the built-in bench
  double boardSeconds = 0;     // time the hardware took (virtual time on the bench)
  double wallSeconds = 0;      // since the platform was set up
  std::string snapshotFolder;  // where pictures are kept; empty when none are
  std::vector<std::string> pictures;  // file names of the pictures kept so far, in order
};

RunInfo runInfo();

}  // namespace plat
