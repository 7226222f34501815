#include "platform/run_files.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/command_line.h"
#include "platform/output_files.h"
#include "platform/report_file.h"
#include "platform/run_info.h"

namespace plat {

namespace {

// schema/diag-report.schema.json.in: a new major version for a change a reader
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
  // The text takes 20 characters and its terminator.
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

void addRunFacts(std::vector<IndexFact>& facts, std::time_t started, int status) {
  const RunInfo info = runInfo();
  facts.push_back({"platform", info.platform.empty() ? "none" : info.platform});
  if (!info.benchFile.empty()) facts.push_back({"bench file", info.benchFile});
  facts.push_back({"date", reportTime(started)});
  facts.push_back({"exit status", std::to_string(status)});
}

std::vector<std::string> picturesSince(int& seen) {
  const RunInfo info = runInfo();
  const size_t from = std::min(static_cast<size_t>(std::max(seen, 0)), info.pictures.size());
  seen = static_cast<int>(info.pictures.size());
  return {info.pictures.begin() + static_cast<std::ptrdiff_t>(from), info.pictures.end()};
}

std::string reportJson(const nlohmann::ordered_json& report) {
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void writeRunFiles(const char* program, const std::string& path, const std::function<std::string()>& text,
                   const std::string& folder, const std::string& title,
                   const std::function<std::vector<IndexRow>()>& rows, const std::string& verdict,
                   const std::function<std::vector<IndexFact>()>& facts) {
  const auto complain = [program](const char* what, const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "%s: cannot write %s '%s': %s\n", program, what, printable(name).c_str(), reason.c_str());
  };
  // What a run killed while putting its files in place left behind.
  const std::filesystem::path reportName(path);
  removeLeftoverTemporaries(reportName.has_parent_path() ? reportName.parent_path().string() : ".");
  if (!folder.empty()) removeLeftoverTemporaries(folder);
  // Both files are made in full first, then put in place one right after the
  // other with signals held, so that a kill leaves the old pair or the new
  // (only one that cannot be held, in the moment between the two, separates them).
  StagedFile report, index;
  std::string reason;
  bool reportStaged = false, indexStaged = false;
  try {
    reportStaged = stageWhole(path, text(), report, reason);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (!reportStaged) complain("the report", path, reason);
  if (!folder.empty()) {
    try {
      indexStaged = stagePictureIndex(folder, title, rows(), index, reason, verdict,
                                      facts ? facts() : std::vector<IndexFact>{});
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (!indexStaged) complain("the picture index in", folder, reason);
  }
  SignalsHeld held;
  if (reportStaged && !commitStaged(report, reason)) complain("the report", path, reason);
  if (indexStaged && !commitStaged(index, reason)) complain("the picture index in", folder, reason);
}

}  // namespace plat
