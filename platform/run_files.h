// What both programs' reports (DIAG_REPORT) take from a run: the fields
// every report opens with, the pictures that belong to each test, and the
// report and picture index written when the run ends.
#pragma once

#include <ctime>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/picture_index.h"

namespace plat {

// A time as the reports give it: UTC to the second, "2026-12-15T21:01:39Z".
std::string reportTime(std::time_t t);

// What a run's report opens with, in order: the schema version, `program`,
// `revision`, the package's version, the command line's `arguments`, the
// host (name, machine id where readable), the platform and bench file,
// the time it `started`, board and wall time so far, its exit `status` and
// `verdict`. The program adds its message and its own part.
// The facts every picture index's header ends with: the platform, the bench
// file, the date the run started and its exit status.
void addRunFacts(std::vector<IndexFact>& facts, std::time_t started, int status);

nlohmann::ordered_json reportHead(const char* program, const char* revision,
                                  const std::vector<std::string>& arguments, std::time_t started, int status,
                                  const char* verdict);

// The pictures the platform kept after the first `seen` (file names in its
// snapshot folder); `seen` moves on to all kept so far.
std::vector<std::string> picturesSince(int& seen);

// A report as its file holds it: indented JSON and a newline. Text that is
// not valid UTF-8 (a file name or argument in another encoding) keeps its
// valid parts; each invalid byte becomes U+FFFD, as the schema says.
std::string reportJson(const nlohmann::ordered_json& report);

// The end of a run: the report `text` makes written whole to `path`, then,
// when `folder` (the snapshot folder) is not empty, the index of the `rows`
// under `title` in it. A file that cannot be made or written costs one line
// on standard error naming `program`; the other is written all the same.
// The index's header shows `verdict` and the `facts` made.
void writeRunFiles(const char* program, const std::string& path, const std::function<std::string()>& text,
                   const std::string& folder, const std::string& title,
                   const std::function<std::vector<IndexRow>()>& rows, const std::string& verdict = "",
                   const std::function<std::vector<IndexFact>()>& facts = {});

}  // namespace plat
