// The page a person looks at instead of reading a report: each test's
// verdict beside the pictures the platform kept while it ran.
#pragma once

#include <string>
#include <vector>

#include "platform/report_file.h"

namespace plat {

// One row of a picture index: a heading, its verdict and message, and the
// pictures (file names in the snapshot folder) that go with it.
struct IndexRow {
  std::string heading, verdict, message;
  std::vector<std::string> pictures;
};

// The snapshot folder's index.html: each row's verdict beside its pictures,
// for a person to look at instead of read. Written whole like a report.
bool writePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       std::string& reason);
// The same, staged: put in place by commitStaged.
bool stagePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       StagedFile& staged, std::string& reason);

}  // namespace plat
