// The page a person looks at instead of reading a report: each test's
// verdict beside the pictures the platform kept while it ran.
#pragma once

#include <string>
#include <vector>

#include "platform/report_file.h"

namespace plat {

// A named figure of the page: "board" = "Marble AGP at 0000:01:00.0",
// "expected signature" = "0x00076032". `wrong` marks one a reader should see
// first (a captured signature that is not the one expected).
struct IndexFact {
  std::string name, value;
  bool wrong = false;
};

// One row of a picture index: a heading, its verdict and message, the
// pictures (file names in the snapshot folder) that go with it, the figures
// that judged it, and what to say when it has no picture.
struct IndexRow {
  std::string heading, verdict, message;
  std::vector<std::string> pictures;
  std::vector<IndexFact> figures = {};
  std::string noPicture = "(no picture)";
  // A failed drawing compared with its reference: the engine's picture, the
  // reference and the pixels that differ, shown side by side (or empty).
  std::vector<std::string> comparison = {};
};

// The snapshot folder's index.html: a header with the run's `title`, its
// verdict and `facts` (board, mode, date), then each row's verdict and
// figures beside its pictures, for a person to look at instead of read; a
// failing row and its pictures stand out. Written whole like a report.
bool writePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       std::string& reason, const std::string& verdict = "",
                       const std::vector<IndexFact>& facts = {});
// The same, staged: put in place by commitStaged.
bool stagePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       StagedFile& staged, std::string& reason, const std::string& verdict = "",
                       const std::vector<IndexFact>& facts = {});

}  // namespace plat
