/*
 * Collects what a run does and turns it into a JSON report and a picture index when the process
 * exits. recorderBegin starts the record if a report path is given and registers writeAtExit;
 * without a path the record stays inactive and the other calls store nothing. In between,
 * recordMode marks the start of testing, recordStart and recordTest enclose each test, and
 * recordExit stores the final status. All of it is held in rec, which reportText, indexRows and
 * indexFacts read at the end. recordTest also reads the diagnosis globals, so it must run before
 * another test changes them.
 */
#include "vidcheck/run/recorder.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/report_file.h"
#include "platform/run_files.h"
#include "platform/run_info.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/diagnosis.h"
#include "vidcheck/diag/reference.h"
#include "vidcheck/diag/memtest.h"
#include "vidcheck/run/vidcheck.h"

using Json = nlohmann::ordered_json;

namespace {

// Result codes, which also index the two tables below. The drawing tests are the codes from
// kFirstDrawing to kLastDrawing, both included.
constexpr int kMemoryCode = 2, kFirstDrawing = 3, kLastDrawing = 10, kLookUpTable = 11;

// The report's name for each test by result code, and the signature column
// of the drawing tests.
const char* const kTestNames[13] = {"",           "bios-checksum",    "memory",           "closed-lines",
                                    "opened-lines", "closed-autolines", "opened-autolines", "trapezoids",
                                    "raster",     "blit",             "image",            "look-up-table",
                                    "pll-lock"};
// -1 marks a test without a signature. Tests may share a column: closed-lines (3) and
// closed-autolines (5) both use column 0, blit (9) and image (10) both use column 4.
const int kColumns[13] = {-1, -1, -1, 0, 1, 0, 1, 2, 3, 4, 4, -1, -1};

struct Recorder {
  // Set only by recorderBegin when there is a report path; the record functions store nothing
  // while it is false.
  bool active = false;
  std::string path;
  std::time_t started = 0;
  std::vector<std::string> arguments;
  Json mode;  // null until the tests start
  Json tests = Json::array();
  int lastPicture = 0;  // the pictures up to here belong to earlier tests
  std::vector<std::string> atExit;  // the pictures after the last test: the screen as the run ends
  // Set only by recordExit. If it is still false in writeAtExit, the run ended some other way and
  // is reported as ABORTED.
  bool exited = false;
  int status = 0;
  std::string stopLine;  // why a run that tests nothing stopped
};
// Fully built before recorderBegin calls std::atexit, so the language runs writeAtExit before it
// destroys this object.
Recorder rec;

// The PINS layout a chip carries, by generation.
int pinsVersion(const BoardConfig& b) { return pinsVersionOf(b.chipId, b.revision); }

// The kind as text for the report; an ID not listed counts as an unknown external one, and the raw
// number is reported beside it.
const char* dacKind(uint8_t dacType) {
  switch (dacType) {
    case DAC_BUILT_IN: return "built-in";
    case DAC_TVP3026_26: return "TVP3026 (id 0x26)";
    case DAC_TVP3026_27: return "TVP3026 (id 0x27)";
    case DAC_EXTERNAL_33: return "external (id 0x33)";
    default: return "external (unknown id)";
  }
}

Json boardsFound() {
  Json boards = Json::array();
  if (!boardConfigs) return boards;
  for (int slot = 0; slot < MAX_BOARDS; ++slot) {
    const BoardConfig& b = boardConfigs[slot];
    if (b.boardType == 0) continue;
    // Without PINS data the report gives null for the version, so that a version derived from the
    // chip alone is not taken for one read from the board.
    const bool pinsFound = b.biosInfo && b.biosInfo->pinsFound == 1;
    // The configuration mechanisms reach PCI domain 0 only, and a board
    // answers as function 0.
    boards.push_back({{"slot", slot},
                      {"name", b.name},
                      {"domain", 0},
                      {"bus", b.pciBus},
                      {"device", b.pciDevice},
                      {"function", 0},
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

// A failed drawing's diagnosis: the suspect, each capture of both pictures,
// and the reference's signature.
Json drawingDiagnosisJson() {
  const DrawingDiagnosis& d = drawingDiagnosis;
  // Falls back to 8 bits per pixel when no board is current, so that the planes can still be
  // listed.
  const uint32_t pw = currentBoard ? currentBoard->pw : 8;
  Json planes = Json::array();
  for (uint32_t i = 0; i < 24; ++i) {
    // captureBit gives the colour bit that capture i shows. Bit 18, for example, is reported as
    // red with component_bit 2, since 16 and up is red, 8 to 15 green and 0 to 7 blue.
    const uint32_t s = captureBit(i);
    planes.push_back({{"capture", i},
                      {"bit", s},
                      {"component", s >= 16 ? "red" : s >= 8 ? "green" : "blue"},
                      {"component_bit", s % 8},
                      {"captured", d.captured[i]},
                      {"reference", d.referenceDrawn ? Json(d.reference[i]) : Json(nullptr)},
                      {"differs", d.referenceDrawn ? Json(d.captured[i] != d.reference[i]) : Json(nullptr)},
                      {"pixel_bits", pixelBitsOfPlane(pw, s)}});
  }
  // Fields that depend on the reference are null when it was not drawn, which keeps "not compared"
  // apart from "no difference".
  return {{"suspect", d.suspect ? Json(d.suspect) : Json(nullptr)},
          {"planes_named", d.planes},
          {"planes", planes},
          {"reference", d.referenceDrawn ? Json{{"signature", d.referenceSignature},
                                                {"matches_table", d.referenceMatchesTable}}
                                          : Json(nullptr)},
          {"message", d.line}};
}

// A failed memory test's map of the wrong elements.
Json memoryDiagnosisJson() {
  const MemoryMap& m = memoryMap;
  std::vector<uint32_t> bits;
  Json lanes = Json::array();
  for (uint32_t l = 0; l < 64; ++l)
    if ((m.failingLines >> l) & 1) bits.push_back(l);
  for (uint32_t lane = 0; lane < 8; ++lane) {
    std::vector<uint32_t> laneBits;
    for (uint32_t b = 0; b < 8; ++b)
      if ((m.failingLines >> (8 * lane + b)) & 1) laneBits.push_back(b);
    lanes.push_back({{"lane", lane}, {"failing_bits", laneBits}});
  }
  // With no errors counted, the suspect and both offsets are null, so that a stale or zero offset
  // is not read as a place in memory.
  return {{"suspect", m.errors ? Json("frame-buffer memory") : Json(nullptr)},
          {"errors", m.errors},
          {"failing_bits", bits},
          {"first_offset", m.errors ? Json(m.firstOffset) : Json(nullptr)},
          {"last_offset", m.errors ? Json(m.lastOffset) : Json(nullptr)},
          {"lanes", lanes},
          {"message", memoryDiagnosisLine}};
}

const char* verdictOf() {
  // The order matters: a run that did not reach recordExit is ABORTED even if its tests passed,
  // and one that never set a mode is NOT TESTED whatever its status.
  if (!rec.exited) return "ABORTED";
  if (rec.mode.is_null()) return "NOT TESTED";
  return rec.status == 0 ? "PASS" : "FAIL";
}

// Of a failed drawing's pictures, those its diagnosis read back (the
// engine's, the reference, the difference), by the names it gave them.
std::vector<std::string> comparedPictures(const std::vector<std::string>& pictures) {
  std::vector<std::string> found;
  for (const std::string& name : drawingDiagnosis.pictures)
    for (const std::string& p : pictures)
      if (p.size() > name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0 &&
          p[p.size() - name.size() - 1] == '-')
        found.push_back(p);
  // A comparison needs the full set of three, in the order the diagnosis names them; with any
  // other count none is returned.
  return found.size() == 3 ? found : std::vector<std::string>{};
}

std::string hex(uint32_t value) {
  // Ten characters and the terminator fit, as a 32-bit value has at most eight hex digits.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// What judged a test, as the index shows it beside the picture: the
// signatures of a drawing test, the first wrong element of the memory test.
std::vector<plat::IndexFact> figuresOf(const Json& t) {
  std::vector<plat::IndexFact> figures;
  // The keys tested here are those recordTest adds, so a test with neither gives an empty list.
  if (t.contains("signature")) {
    const uint32_t expected = t["signature"]["expected"], captured = t["signature"]["captured"];
    figures.push_back({"expected signature", hex(expected)});
    // The third value is true only when the signatures differ, which sets a wrong one apart from a
    // matching one.
    figures.push_back({"captured signature", hex(captured), captured != expected});
  }
  if (t.contains("failure")) {
    const Json& f = t["failure"];
    figures.push_back({"address", hex(f["address"]) + " (offset " + hex(f["offset"]) + ")", true});
    figures.push_back({"written", hex(f["written"])});
    figures.push_back({"read", hex(f["read"]), true});
    figures.push_back({"bits that differ", hex(f["differ"]), true});
  }
  return figures;
}

// The picture index: a row per test judged, then the screen as the run ended.
std::vector<plat::IndexRow> indexRows() {
  std::vector<plat::IndexRow> rows;
  for (const Json& t : rec.tests) {
    const int code = t["test_id"];
    rows.push_back({t["name"].get<std::string>(), t["verdict"].get<std::string>(), t["message"].get<std::string>(),
                    t.value("pictures", std::vector<std::string>{}), figuresOf(t),
                    code >= kFirstDrawing && code <= kLastDrawing ? "(no picture kept)"
                                                                  : "(this test shows no picture)"});
    // Only tests with a diagnosis get a comparison; it is picked from the row's own pictures,
    // which must be in place by now.
    if (t.contains("diagnosis")) rows.back().comparison = comparedPictures(rows.back().pictures);
  }
  // The last row belongs to no test and has an empty verdict. writeAtExit must have filled atExit
  // before this runs.
  if (!rec.atExit.empty()) rows.push_back({"at exit", "", "the screen as the run ended", rec.atExit});
  return rows;
}

std::string indexTitle() {
  std::string title = "vidcheck";
  for (const std::string& a : rec.arguments) title += " " + a;
  return title;
}

// The index's header: the board and mode tested, where, and when.
std::vector<plat::IndexFact> indexFacts() {
  std::vector<plat::IndexFact> facts;
  const Json boards = boardsFound();
  for (const Json& b : boards) {
    // Once a mode is recorded, only the tested board is shown; before that, the board that drives
    // the VGA display.
    if (rec.mode.is_null() ? !b["drives_vga"].get<bool>() : b["slot"] != rec.mode["slot"]) continue;
    char text[160];
    // The shift turns bytes into megabytes: 8388608 becomes 8. The location is printed in hex as
    // domain, bus, device and function.
    std::snprintf(text, sizeof text, "%s, %u MB, at %04x:%02x:%02x.%x", b["name"].get<std::string>().c_str(),
                  b["memory_bytes"].get<uint32_t>() >> 20, b["domain"].get<unsigned>(), b["bus"].get<unsigned>(),
                  b["device"].get<unsigned>(), b["function"].get<unsigned>());
    facts.push_back({"board", text});
  }
  if (!rec.mode.is_null()) {
    char text[64];
    std::snprintf(text, sizeof text, "%ux%ux%u @%u Hz", rec.mode["x_res"].get<unsigned>(),
                  rec.mode["y_res"].get<unsigned>(), rec.mode["pixel_width"].get<unsigned>(),
                  rec.mode["refresh_hz"].get<unsigned>());
    facts.push_back({"mode", text});
  }
  plat::addRunFacts(facts, rec.started, rec.status);
  return facts;
}

// Runs at process exit. The status and the last pictures are settled first, because the verdict
// and the functions handed to writeRunFiles read them from rec.
void writeAtExit() {
  if (!rec.active) return;
  if (!rec.exited) rec.status = plat::kSetupFailed;  // the platform ended the run
  rec.atExit = plat::picturesSince(rec.lastPicture);
  plat::writeRunFiles("vidcheck", rec.path, reportText, plat::runInfo().snapshotFolder, indexTitle(), indexRows,
                      verdictOf(), indexFacts);
}

}  // namespace

void recorderBegin(int argc, char** argv) {
  // No path means no report was asked for: rec stays inactive and no exit handler is registered.
  const char* path = plat::reportPath("vidcheck");
  if (!path) return;
  rec = Recorder{};
  rec.active = true;
  rec.path = path;
  rec.started = std::time(nullptr);
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; i < argc; ++i) rec.arguments.push_back(argv[i]);
  // Call recorderBegin once per process, as each call registers the handler again. main calls it
  // before plat::start, so a run that exits in there still gets its report.
  std::atexit(writeAtExit);
}

void recordMode(uint32_t xRes, uint32_t yRes, uint32_t pw, uint32_t refresh) {
  if (!rec.active) return;
  // A mode that is no longer null is what tells the rest of the file that testing began. The slot
  // comes from sysInfo.currentIndex, so the board under test must be selected before this call.
  rec.mode = {{"slot", sysInfo.currentIndex}, {"x_res", xRes}, {"y_res", yRes}, {"pixel_width", pw},
              {"refresh_hz", refresh}};
}

void recordStart(int code) {
  // Keeps the index inside kTestNames, where entry 0 is an empty name.
  if (code < 1 || code > 12) return;
  // Progress is shown whether or not a report is being recorded.
  plat::progress("vidcheck", kTestNames[code]);
  if (!rec.active) return;
  // What the screen showed before the test began (a mode being set, the
  // last test's leftovers) is none of its pictures.
  plat::picturesSince(rec.lastPicture);
}

// Adds one test to the report. A status of 0 is a pass; any other is a failure, and it must be a
// valid index into resultMessages.
void recordTest(int code, int status) {
  if (!rec.active || code < 1 || code > 12) return;
  Json t = {{"test_id", code},
            {"name", kTestNames[code]},
            {"status", status},
            {"verdict", status ? "FAIL" : "PASS"},
            {"message", resultMessages[status]}};
  // Both signatures are stored for a passed drawing too, while the diagnoses below are added only
  // to failures, and only when one was made.
  if (code >= kFirstDrawing && code <= kLastDrawing)
    t["signature"] = {{"column", kColumns[code]}, {"expected", crcExpected}, {"captured", crcCaptured}};
  if (code >= kFirstDrawing && code <= kLastDrawing && status && drawingDiagnosis.made)
    t["diagnosis"] = drawingDiagnosisJson();
  if (code == kLookUpTable && status && lutDiagnosis.made)
    t["diagnosis"] = {{"suspect", "display path"}, {"planes_named", lutDiagnosis.planes}, {"message", lutDiagnosis.line}};
  if (code == kMemoryCode && status && memoryMap.mapped) t["diagnosis"] = memoryDiagnosisJson();
  // A width of 0 means no wrong element was stored, and the failure entry is then left out.
  if (code == kMemoryCode && status && memFailure.width) {
    const uint32_t base = currentBoard ? currentBoard->fbPhys : 0;
    // The address is the frame buffer's base plus the offset: 0xE0000000 and 0x1000 give
    // 0xE0001000. differ has a 1 for each wrong bit: 0xFF written and 0xF7 read give 0x08.
    t["failure"] = {{"address", base + memFailure.offset},
                    {"offset", memFailure.offset},
                    {"width", memFailure.width},
                    {"written", memFailure.written},
                    {"read", memFailure.read},
                    {"differ", memFailure.written ^ memFailure.read}};
  }
  // Takes the pictures made since the mark that recordStart moved, so that they belong to this
  // test alone.
  if (std::vector<std::string> pictures = plat::picturesSince(rec.lastPicture); !pictures.empty()) t["pictures"] = pictures;
  rec.tests.push_back(t);
}

void recordStopLine(const std::string& line) {
  if (!rec.active) return;
  // Cuts trailing blanks and newlines. A line of nothing else becomes empty, which reportText
  // treats as no stop line, and a later call replaces an earlier line.
  const size_t end = line.find_last_not_of(" \n");
  rec.stopLine = end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

void recordExit(int status) {
  if (!rec.active) return;
  // This alone separates a finished run from an aborted one, so it has to be called on each path
  // that ends with a verdict.
  rec.exited = true;
  rec.status = status;
}

std::string reportText() {
  Json report = plat::reportHead("vidcheck", kRevision, rec.arguments, rec.started, rec.status, verdictOf());
  // The first that applies is used: the result message of a finished, tested run with a status
  // from 0 to 12, then the platform's refusal, then the stop line, then null.
  report["message"] = rec.exited && !rec.mode.is_null() && rec.status >= 0 && rec.status <= 12
                          ? Json(resultMessages[rec.status])
                      : !plat::refusal().empty() ? Json(plat::refusal())
                      : !rec.stopLine.empty()    ? Json(rec.stopLine)
                                                 : Json(nullptr);
  // "tested" is null when no mode was recorded, and "tests" is then normally an empty array.
  report["vidcheck"] = {{"boards", boardsFound()}, {"tested", rec.mode}, {"tests", rec.tests}};
  if (!rec.atExit.empty()) report["vidcheck"]["pictures_at_exit"] = rec.atExit;
  return plat::reportJson(report);
}

// Also makes rec inactive, so a writeAtExit registered earlier returns at once and writes nothing.
void resetRecorder() { rec = Recorder{}; }
