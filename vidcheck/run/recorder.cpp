#include "vidcheck/run/recorder.h"

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/report_file.h"
#include "platform/run_files.h"
#include "platform/run_info.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/memtest.h"
#include "vidcheck/run/vidcheck.h"

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kRevision = "Revision 4.1";
constexpr int kMemoryCode = 2, kFirstDrawing = 3, kLastDrawing = 10;

// The report's name for each test by result code, and the signature column
// of the drawing tests.
const char* const kTestNames[13] = {"",           "bios-checksum",    "memory",           "closed-lines",
                                    "opened-lines", "closed-autolines", "opened-autolines", "trapezoids",
                                    "raster",     "blit",             "image",            "look-up-table",
                                    "pll-lock"};
const int kColumns[13] = {-1, -1, -1, 0, 1, 0, 1, 2, 3, 4, 4, -1, -1};

struct Recorder {
  bool active = false;
  std::string path;
  std::time_t started = 0;
  std::vector<std::string> arguments;
  Json mode;  // null until the tests start
  Json tests = Json::array();
  int lastPicture = 0;  // the pictures up to here belong to earlier tests
  bool exited = false;
  int status = 0;
};
Recorder rec;

// The PINS layout a chip carries, by generation.
int pinsVersion(const BoardConfig& b) { return pinsVersionOf(b.chipId, b.revision); }

const char* dacKind(uint8_t dacType) {
  switch (dacType) {
    case 11: return "built-in";
    case 9: return "TVP3026 (id 0x26)";
    case 10: return "TVP3026 (id 0x27)";
    case 12: return "external (id 0x33)";
    default: return "external (unknown id)";
  }
}

Json boardsFound() {
  Json boards = Json::array();
  if (!boardConfigs) return boards;
  for (int slot = 0; slot < MAX_BOARDS; ++slot) {
    const BoardConfig& b = boardConfigs[slot];
    if (b.boardType == 0) continue;
    const bool pinsFound = b.biosInfo && b.biosInfo->pinsFound == 1;
    boards.push_back({{"slot", slot},
                      {"name", b.name},
                      {"bus", b.pciBus},
                      {"device", b.pciDevice},
                      {"vendor_id", b.chipId & 0xFFFF},
                      {"device_id", b.chipId >> 16},
                      {"revision", b.revision},
                      {"memory_bytes", b.fbSize},
                      {"pins_version", pinsFound ? Json(pinsVersion(b)) : Json(nullptr)},
                      {"dac_type", b.dacType},
                      {"dac", dacKind(b.dacType)},
                      {"drives_vga", slot == sysInfo.vgaBoardIndex}});
  }
  return boards;
}

const char* verdictOf() {
  if (!rec.exited) return "ABORTED";
  if (rec.mode.is_null()) return "NOT TESTED";
  return rec.status == 0 ? "PASS" : "FAIL";
}

// The picture index: a row per test judged.
std::vector<plat::IndexRow> indexRows() {
  std::vector<plat::IndexRow> rows;
  for (const Json& t : rec.tests)
    rows.push_back({t["name"].get<std::string>(), t["verdict"].get<std::string>(), t["message"].get<std::string>(),
                    t.value("pictures", std::vector<std::string>{})});
  return rows;
}

std::string indexTitle() {
  std::string title = "vidcheck";
  for (const std::string& a : rec.arguments) title += " " + a;
  return title + ": " + verdictOf();
}

void writeAtExit() {
  if (!rec.active) return;
  if (!rec.exited) rec.status = plat::kSetupFailed;  // the platform ended the run
  plat::writeRunFiles("vidcheck", rec.path, reportText, plat::runInfo().snapshotFolder, indexTitle(), indexRows);
}

}  // namespace

void recorderBegin(int argc, char** argv) {
  const char* path = plat::reportPath("vidcheck");
  if (!path) return;
  rec = Recorder{};
  rec.active = true;
  rec.path = path;
  rec.started = std::time(nullptr);
  for (int i = 1; i < argc; ++i) rec.arguments.push_back(argv[i]);
  std::atexit(writeAtExit);
}

void recordMode(uint32_t xRes, uint32_t yRes, uint32_t pw, uint32_t refresh) {
  if (!rec.active) return;
  rec.mode = {{"slot", sysInfo.currentIndex}, {"x_res", xRes}, {"y_res", yRes}, {"pixel_width", pw},
              {"refresh_hz", refresh}};
}

void recordTest(int code, int status) {
  if (!rec.active || code < 1 || code > 12) return;
  Json t = {{"code", code},
            {"name", kTestNames[code]},
            {"status", status},
            {"verdict", status ? "FAIL" : "PASS"},
            {"message", resultMessages[status]}};
  if (code >= kFirstDrawing && code <= kLastDrawing)
    t["signature"] = {{"column", kColumns[code]}, {"expected", crcExpected}, {"captured", crcCaptured}};
  if (code == kMemoryCode && status && memFailure.width) {
    const uint32_t base = currentBoard ? currentBoard->fbPhys : 0;
    t["failure"] = {{"address", base + memFailure.offset},
                    {"offset", memFailure.offset},
                    {"width", memFailure.width},
                    {"written", memFailure.written},
                    {"read", memFailure.read},
                    {"differ", memFailure.written ^ memFailure.read}};
  }
  if (std::vector<std::string> pictures = plat::picturesSince(rec.lastPicture); !pictures.empty()) t["pictures"] = pictures;
  rec.tests.push_back(t);
}

void recordExit(int status) {
  if (!rec.active) return;
  rec.exited = true;
  rec.status = status;
}

std::string reportText() {
  Json report = plat::reportHead("vidcheck", kRevision, rec.arguments, rec.started, rec.status, verdictOf());
  report["message"] = rec.exited && !rec.mode.is_null() && rec.status >= 0 && rec.status <= 12
                          ? Json(resultMessages[rec.status])
                          : Json(nullptr);
  report["vidcheck"] = {{"boards", boardsFound()}, {"tested", rec.mode}, {"tests", rec.tests}};
  return plat::reportJson(report);
}

void resetRecorder() { rec = Recorder{}; }
