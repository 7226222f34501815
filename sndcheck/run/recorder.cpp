/*
 * Gathers what happens during a run in the global rec and, when the process ends, hands it to the
 * platform as JSON text and as rows and facts for the picture index. recorderBegin fills rec and
 * registers the exit handler when there is a report path; without one rec.active stays false and
 * the record functions keep nothing. recordTest builds one JSON entry per test and lets the kind's
 * describe function extend it, and indexRows later reads the same entries back by key. recordExit
 * marks an orderly end; if it is never reached, the verdict is ABORTED.
 */
#include "sndcheck/run/recorder.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/report_file.h"
#include "platform/run_files.h"
#include "platform/run_info.h"
#include "sndcheck/analysis/dsp.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/test_kinds.h"

using Json = ReportJson;

namespace {

struct Recorder {
  bool active = false;
  std::string path;
  std::time_t started = 0;
  std::vector<std::string> arguments;
  std::string iniFile;
  Json device;  // null until found
  Json tests = Json::array();
  int lastPicture = 0;
  bool exited = false;
  int status = 0;
  bool notTested = false;  // the initialisation file ended the run
  std::string why;         // what it said, one line
};
Recorder rec;

// The text of each table row that shares a bit with `bits`, in table order. A row whose mask has
// several bits matches as soon as one of them is set. The result is an empty array, not null, when
// nothing matches, and channel() tests it with empty().
Json meanings(ResultBits table, uint32_t bits) {
  Json list = Json::array();
  for (const ResultBit& b : table)
    if (bits & b.mask) list.push_back(b.meaning);
  return list;
}

// A measured figure: a number, or null when the analysis produced none.
Json figure(float value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// One channel with the result bits that judge its three figures. The block is held by reference,
// so a Side must not outlive the test record's parameters.
struct Side {
  const char* name;
  const ChannelBlock& block;
  uint32_t freqBit, levelBit, thdnBit;
};

Json channel(const Side& s) {
  const ChannelBlock& c = s.block;
  // A failed step leaves no figure to judge, so each "passed" below needs this list empty as well
  // as its own bit clear.
  const Json steps = meanings(loopback_bits::kSteps, c.errorCode);
  return {{"channel", s.name},
          {"error_code", c.errorCode},
          {"failed_steps", steps},
          {"frequency_hz",
           {{"found", figure(c.foundFreq)},
            {"target", c.targetFreq},
            {"margin", c.freqMargin},
            {"passed", steps.empty() && !(c.errorCode & s.freqBit)}}},
          {"level_db",
           {{"found", figure(c.foundLevel)},
            {"target", c.levelTarget},
            {"margin", c.levelMargin},
            {"passed", steps.empty() && !(c.errorCode & s.levelBit)}}},
          {"thdn_db",
           {{"found", figure(c.foundThdn)}, {"target", c.thdnTarget}, {"passed", steps.empty() && !(c.errorCode & s.thdnBit)}}},
          {"harmonics_db", {figure(c.foundH2), figure(c.foundH3), figure(c.foundH4), figure(c.foundH5)}},
          {"noise_db", figure(c.foundNoise)},
          {"thd_db", figure(c.foundThd)}};
}

// The channels the analysis reached: the left (or mono) one, then the right
// one unless the left stopped in a step.
Json loopback(const LOOPBACK_TEST* t, uint32_t bits) {
  const AudioDataParams& p = *t->params;
  Json channels = Json::array();
  if (p.analyseLeft)
    channels.push_back(channel({loopbackStereo ? "left" : "mono", p.left, kLeftFreqFailed, kLeftLevelFailed, kLeftThdnFailed}));
  if (p.analyseRight && !(bits & kLeftStepFailed))
    channels.push_back(channel({"right", p.right, kRightFreqFailed, kRightLevelFailed, kRightThdnFailed}));
  Json j = {{"input", t->input}, {"input_volume", t->inputVolume}};
  // The CD kind reads no OUTPUT keys, so its output fields would say nothing about the run.
  if (t->type == kLoopbackTest) {
    j["output"] = t->output;
    j["output_volume"] = t->outputVolume;
  }
  j["stereo"] = loopbackStereo != 0;
  j["channels"] = channels;
  return j;
}

Json joystick(const JOYSTICK_TEST* t, uint32_t bits) {
  // The mask keeps the argument within 0 to 3, the range readJoystickKeys asks for.
  const JoystickLimits limits = joystickLimits(t->joystickRate & 3);
  const bool nativeFailed = bits & joystick_bits::kNativeFailed;
  return {{"rate", t->joystickRate},
          {"adapter_type", t->adapterType},
          {"max_time_us", limits.maxTime},
          {"min_time_us", limits.minTime},
          {"native", nativeFailed ? "failed" : "passed"},
          {"legacy", nativeFailed ? "not run" : (bits & joystick_bits::kLegacyFailed) ? "failed" : "passed"}};
}

// The MIDI bits its report names: a byte that could not be sent hides the
// rest, and nothing received hides the wrong byte (the 0 taken instead).
uint32_t shownMidiBits(uint32_t bits) {
  using namespace midi_bits;
  // Tested first because a byte that was not sent also explains why nothing came back. With
  // kNotSent, kNothingReceived and kWrongByte set, kNotSent alone is left of the three; bits not
  // named here pass through.
  if (bits & kNotSent) return bits & ~(kNoInterrupt | kNothingReceived | kWrongByte);
  if (bits & kNothingReceived) return bits & ~kWrongByte;
  return bits;
}

Json midi(const MIDI_TEST* t, uint32_t bits) {
  const bool internalFailed = bits & midi_bits::kInternalFailed;
  // The external loop counts as "not run" both when the record did not ask for it and when the
  // internal one failed.
  return {{"external", t->external != 0},
          {"internal_loopback", internalFailed ? "failed" : "passed"},
          {"external_loopback", !t->external || internalFailed ? "not run" : (bits & midi_bits::kExternalFailed) ? "failed" : "passed"}};
}

// The order of the tests matters. A run ended by its initialisation file also leaves through
// finishRun with a status other than 0, so it would read FAIL if notTested were looked at after
// the status.
const char* verdictOf() {
  if (!rec.exited) return "ABORTED";
  if (rec.notTested) return "NOT TESTED";
  return rec.status == 0 ? "PASS" : "FAIL";
}

Json messageOf() {
  // A run the platform ended gives the platform's own reason, or null when it left none.
  if (!rec.exited) return plat::refusal().empty() ? Json(nullptr) : Json(plat::refusal());
  if (rec.notTested) return rec.why;
  return rec.status ? "ONE OR MORE TESTS FAILED!!" : "ALL TESTS PASSED!!";
}

std::string decimal(const Json& value, const char* format) {
  // A figure stored as null by figure() is shown as "none" and never formatted. Longer numbers are
  // cut to the 31 characters the buffer holds.
  if (!value.is_number()) return "none";
  char text[32];
  std::snprintf(text, sizeof text, format, value.get<double>());
  return text;
}

// A loopback channel's figures beside its targets, as the index shows them.
void channelFigures(const Json& c, std::vector<plat::IndexFact>& figures) {
  const std::string side = c["channel"].get<std::string>() + " ";
  // Found 1500.2, target 1500 and margin 5 give "1500.2 Hz (target 1500.0 ± 5.0): PASS". THD+N has
  // an upper limit and no margin, so its entry lacks that key and reads "(target -80.0 at most)".
  // The last member of the fact is true for a failed figure.
  const auto add = [&](const char* what, const Json& m, const char* format, const char* unit) {
    std::string value = decimal(m["found"], format) + " " + unit + " (target " + decimal(m["target"], format);
    if (m.contains("margin")) value += " \u00b1 " + decimal(m["margin"], format);
    else value += " at most";
    value += m["passed"].get<bool>() ? "): PASS" : "): FAIL";
    figures.push_back({side + what, value, !m["passed"].get<bool>()});
  };
  add("frequency", c["frequency_hz"], "%.1f", "Hz");
  add("level", c["level_db"], "%.1f", "dB");
  add("THD+N", c["thdn_db"], "%.1f", "dB");
}

// The picture index: a row per test run, its failures as its message.
std::vector<plat::IndexRow> indexRows() {
  std::vector<plat::IndexRow> rows;
  for (const Json& t : rec.tests) {
    std::string message;
    // Looking up a key in a const entry requires that the key exists. recordTest sets "failures"
    // for each known kind, and runTests skips records of unknown kinds; "pictures" may be absent
    // and is therefore read with a default.
    for (const Json& f : t["failures"]) message += (message.empty() ? "" : "; ") + f.get<std::string>();
    std::vector<plat::IndexFact> figures;
    if (t.contains("loopback"))
      for (const Json& c : t["loopback"]["channels"]) channelFigures(c, figures);
    rows.push_back({t["name"].get<std::string>(), t["verdict"].get<std::string>(), message,
                    t.value("pictures", std::vector<std::string>{}), figures,
                    t.contains("loopback") ? "(no spectrum kept)" : "(this test shows no picture)"});
  }
  return rows;
}

// The index's header: the card tested, where, and when.
std::vector<plat::IndexFact> indexFacts() {
  std::vector<plat::IndexFact> facts;
  // The device stays null when the run ends before recordDevice, and the card line is then left
  // out. Bus 2, device 5, function 0 reads "0000:02:05.0".
  if (!rec.device.is_null()) {
    char text[96];
    std::snprintf(text, sizeof text, "audio accelerator %04x:%04x at %04x:%02x:%02x.%x",
                  rec.device["vendor_id"].get<unsigned>(), rec.device["device_id"].get<unsigned>(),
                  rec.device["domain"].get<unsigned>(), rec.device["bus"].get<unsigned>(),
                  rec.device["device"].get<unsigned>(), rec.device["function"].get<unsigned>());
    facts.push_back({"card", text});
  }
  facts.push_back({"initialisation file", rec.iniFile});
  plat::addRunFacts(facts, rec.started, rec.status);
  return facts;
}

// Runs from std::exit, whether finishRun or the platform called it. The status must be settled
// before writeRunFiles, because the report text and the index facts are built from rec.
void writeAtExit() {
  if (!rec.active) return;
  if (!rec.exited) rec.status = plat::kSetupFailed;  // the platform ended the run
  plat::writeRunFiles("sndcheck", rec.path, reportText, plat::runInfo().snapshotFolder, "sndcheck " + rec.iniFile,
                      indexRows, verdictOf(), indexFacts);
}

}  // namespace

void recorderBegin(int argc, char** argv) {
  const char* path = plat::reportPath("sndcheck");
  if (!path) return;
  // Starts from an empty record, so nothing from an earlier run in this process stays in the
  // report.
  rec = Recorder{};
  rec.active = true;
  rec.path = path;
  rec.started = std::time(nullptr);
  for (int i = 1; i < argc; ++i) rec.arguments.push_back(argv[i]);
  char composed[PATH_MAX] = "";
  const char* name = iniFileName(argc, argv);
  // If the full path cannot be composed, the name is recorded as it was given.
  rec.iniFile = composeIniPath(name, composed, sizeof composed) ? composed : name;
  // Registered after rec was constructed, so the handler runs before rec is destroyed and can
  // still read it.
  std::atexit(writeAtExit);
}

// Called once the device is open. devFn packs the device number above three function bits: 0x2a is
// device 5 (42 >> 3), function 2 (42 & 7).
void recordDevice(const PciDevice& d) {
  if (!rec.active) return;
  // The PCI BIOS reaches domain 0 only.
  rec.device = {{"domain", 0}, {"bus", d.bus}, {"device", d.devFn >> 3}, {"function", d.devFn & 7},
                {"device_id", d.deviceId}, {"vendor_id", d.vendorId}, {"bar0", d.bar0},
                {"bar1", d.bar1},          {"interrupt_line", d.interruptLine}};
}

// The progress line does not depend on a report being asked for, so it comes before the test of
// rec.active.
void recordStart(const TestHeader* t) {
  const TestKind* kind = testKindOf(t->type);
  plat::progress("sndcheck", kind ? kind->name : "");
  if (rec.active) plat::picturesSince(rec.lastPicture);  // the spectra from here on are the test's
}

// The verdict follows the returned code, not the bits: a test may fail with no bit set, as
// describeAudible expects.
void recordTest(const TestHeader* t, uint32_t code, uint32_t bits) {
  if (!rec.active) return;
  const TestKind* kind = testKindOf(t->type);
  Json j = {{"test_id", t->type},
            {"name", kind ? kind->name : ""},
            {"status", code},
            {"verdict", code ? "FAIL" : "PASS"},
            {"result_bits", bits}};
  if (kind) {
    // Set before describe is called, since describeMidi replaces this list and describeAudible
    // appends to it.
    j["failures"] = meanings(kind->resultBits, bits);
    if (kind->describe) kind->describe(t, code, bits, j);
  }
  if (std::vector<std::string> pictures = plat::picturesSince(rec.lastPicture); !pictures.empty()) j["pictures"] = pictures;
  rec.tests.push_back(j);
}

// The cast in this and the other describe functions relies on the kind table, which pairs each of
// them with the record type its row allocates.
void describeJoystick(const TestHeader* t, uint32_t, uint32_t bits, Json& entry) {
  entry["joystick"] = joystick(static_cast<const JOYSTICK_TEST*>(t), bits);
}

void describeMidi(const TestHeader* t, uint32_t, uint32_t bits, Json& entry) {
  // Replaces the list recordTest made from the raw bits, so that hidden consequences are not
  // listed as failures of their own.
  entry["failures"] = meanings(midi_bits::kMeanings, shownMidiBits(bits));
  entry["midi"] = midi(static_cast<const MIDI_TEST*>(t), bits);
}

void describeAudible(const TestHeader*, uint32_t code, uint32_t bits, Json& entry) {
  // A failing code without bits would otherwise leave a FAIL with no reason beside it.
  if (code && !bits) entry["failures"].push_back("tones not heard, or no answer");
}

void describeLoopback(const TestHeader* t, uint32_t, uint32_t bits, Json& entry) {
  entry["loopback"] = loopback(static_cast<const LOOPBACK_TEST*>(t), bits);
}

void recordNotTested(const std::string& why) {
  if (!rec.active) return;
  rec.notTested = true;
  // Its lines joined into one, without their trailing blanks.
  rec.why.clear();
  size_t from = 0;
  while (from < why.size()) {
    size_t end = why.find('\n', from);
    if (end == std::string::npos) end = why.size();
    std::string line = why.substr(from, end - from);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) rec.why += (rec.why.empty() ? "" : " ") + line;
    // Steps over the newline. After a last line without one, `from` passes the size and the loop
    // ends.
    from = end + 1;
  }
}

// finishRun calls this just before std::exit, so the exit handler finds the final status.
void recordExit(int status) {
  if (!rec.active) return;
  rec.exited = true;
  rec.status = status;
}

// Can be called at any time: before recordExit the verdict is ABORTED, and a device not yet found
// is written as null.
std::string reportText() {
  Json report = plat::reportHead("sndcheck", kRevision, rec.arguments, rec.started, rec.status, verdictOf());
  report["message"] = messageOf();
  report["sndcheck"] = {{"ini_file", rec.iniFile}, {"device", rec.device}, {"tests", rec.tests}};
  return plat::reportJson(report);
}

// This also clears `active`, so an exit handler registered earlier then writes nothing.
void resetRecorder() { rec = Recorder{}; }
