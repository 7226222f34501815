#include "platform/run_files.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/command_line.h"
#include "platform/output_files.h"
#include "platform/report_file.h"
#include "platform/run_info.h"

namespace plat {

namespace {

// schema/diag-report.schema.json: a new major version for a change a reader
// of the old one would misread, a new minor one for added fields.
constexpr int kSchemaMajor = 2, kSchemaMinor = 0;

// The PC's machine id where the system keeps one: 32 hexadecimal digits.
nlohmann::ordered_json machineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (!std::getline(in, id)) continue;
    bool hex = id.size() == 32;
    for (char c : id) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) return id;
  }
  return nullptr;
}

nlohmann::ordered_json hostName() {
  char name[HOST_NAME_MAX + 1] = "";
  if (gethostname(name, sizeof name) != 0 || !name[0]) return nullptr;
  name[HOST_NAME_MAX] = 0;
  return printable(name);
}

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
      {"schema_version", {kSchemaMajor, kSchemaMinor}},
      {"program", program},
      {"revision", revision},
      {"package_version", packageVersion()},
      {"command_line", arguments},
      {"host", {{"name", hostName()}, {"machine_id", machineId()}}},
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
                   const std::string& title, const std::vector<IndexRow>& rows, const std::string& verdict,
                   const std::vector<IndexFact>& facts) {
  std::string reason;
  if (!writeWhole(path, text, reason))
    std::fprintf(stderr, "%s: cannot write the report '%s': %s\n", program, printable(path).c_str(), reason.c_str());
  if (!folder.empty() && !writePictureIndex(folder, title, rows, reason, verdict, facts))
    std::fprintf(stderr, "%s: cannot write the picture index in '%s': %s\n", program, printable(folder).c_str(),
                 reason.c_str());
}

}  // namespace plat
