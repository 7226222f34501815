#include "platform/run_files.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/output_files.h"
#include "platform/report_file.h"
#include "platform/run_info.h"

namespace plat {

namespace {
constexpr int kSchemaVersion = 2;  // schema/diag-report.schema.json
}  // namespace

std::string reportTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

nlohmann::ordered_json reportHead(const char* program, const char* revision,
                                  const std::vector<std::string>& arguments, std::time_t started, int status,
                                  const char* verdict) {
  using Json = nlohmann::ordered_json;
  const RunInfo info = runInfo();
  return {
      {"schema_version", kSchemaVersion},
      {"program", program},
      {"revision", revision},
      {"command_line", arguments},
      {"platform",
       {{"name", info.platform.empty() ? Json(nullptr) : Json(info.platform)},
        {"bench_file", info.benchFile.empty() ? Json(nullptr) : Json(info.benchFile)}}},
      {"start_time", reportTime(started)},
      {"board_time_s", info.boardSeconds},
      {"wall_time_s", info.wallSeconds},
      {"exit_status", status},
      {"verdict", verdict},
  };
}

std::vector<std::string> picturesSince(int& seen) {
  const RunInfo info = runInfo();
  std::vector<std::string> pictures;
  if (!info.snapshotFolder.empty()) pictures = picturesNumbered(info.snapshotFolder, seen + 1, info.snapshots);
  seen = info.snapshots;
  return pictures;
}

void writeRunFiles(const char* program, const std::string& path, const std::string& text, const std::string& folder,
                   const std::string& title, const std::vector<IndexRow>& rows) {
  std::string reason;
  if (!writeWhole(path, text, reason))
    std::fprintf(stderr, "%s: cannot write the report '%s': %s\n", program, printable(path).c_str(), reason.c_str());
  if (!folder.empty() && !writePictureIndex(folder, title, rows, reason))
    std::fprintf(stderr, "%s: cannot write the picture index in '%s': %s\n", program, printable(folder).c_str(),
                 reason.c_str());
}

}  // namespace plat
