/*
 * Builds a simulated machine from bench text, runs the program's start-up steps on it and turns
 * the access trace back into named register writes. The set-up calls nest: boot does what discover
 * does, which begins with install. A test then calls record, runs the code under test and asks for
 * writes or values, which decode the collected lines anew on each call. Decoding uses the
 * addresses of the current board, so a test that switches boards must read its writes before
 * switching.
 */
#include "tests/vidcheck/fixture.h"

#include <sstream>
#include <stdexcept>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

namespace vt {

// The bridge's secondary bus 1 is the bus the board sits on. The faults go last because their
// table header ends the [[board]] table, and a board key placed after it would land among the
// faults.
std::string boardBench(const std::string& boardKeys, const std::string& faults) {
  std::string text =
      "[[pci.bridge]]\nbus = 0\ndevice = 1\nvendor = 0x1E7B\ndevice_id = 0x0A01\nsecondary = 1\n"
      "[[board]]\nbus = 1\ndevice = 0\n" +
      boardKeys + "\n";
  if (!faults.empty()) text += "[board.faults]\n" + faults + "\n";
  return text;
}

// With 32-bit numbers the text takes at most 69 characters, so it fits the buffer.
std::string chipKeys(unsigned deviceId, unsigned revision, int memoryMb) {
  char text[96];
  std::snprintf(text, sizeof text, "device_id = 0x%04X\nrevision = 0x%X\nmemory_mb = %d\n", deviceId, revision,
                memoryMb);
  return text;
}

// Shows up in failed comparisons, for example as engine[0x23]=0x280. The stream is put back to
// decimal for whatever is printed next.
std::ostream& operator<<(std::ostream& o, const Write& w) {
  return o << w.group << "[0x" << std::hex << w.index << "]=0x" << w.value << std::dec;
}

// Takes the earliest match for each wanted write, which is enough to decide the question. One
// recorded write never serves two wanted ones, and an empty list is always found.
bool inOrder(const std::vector<Write>& have, const std::vector<Write>& want) {
  size_t at = 0;
  for (const Write& w : have)
    if (at < want.size() && w == want[at]) ++at;
  return at == want.size();
}

bench::BenchConfig BenchTest::parse(const std::string& toml) {
  std::string error;
  auto config = bench::parseBenchText(toml, "", error);
  if (!config) throw std::runtime_error("bench text refused: " + error);
  return *config;
}

void BenchTest::install(const std::string& toml) { install(parse(toml)); }

// The flag is set only once a machine is in place, since TearDown relies on it. The board table
// has to be allocated before the mode defaults can be stored, and every slot gets them because no
// board has been found yet.
void BenchTest::install(const bench::BenchConfig& config) {
  lines_.clear();
  plat::benchInstall(bench::buildMachine(config));
  installed_ = true;
  resetVidcheck();
  if (!allocBoardTable()) throw std::runtime_error("no board table");
  for (int s = 0; s < MAX_BOARDS; ++s) {
    boardConfigs[s].xRes = 640;
    boardConfigs[s].yRes = 480;
    boardConfigs[s].pw = 8;
  }
}

void BenchTest::discover(const std::string& toml) { discover(parse(toml)); }

void BenchTest::discover(const bench::BenchConfig& config) {
  install(config);
  initMapping();
  pollDevices();
}

void BenchTest::boot(const std::string& toml) {
  discover(toml);
  // An index of 255 means that no board drives VGA.
  switchOrb(sysInfo.vgaBoardIndex != 255 ? sysInfo.vgaBoardIndex : 0);
}

void BenchTest::setUpMode(uint32_t x, uint32_t pw) {
  currentBoard->xRes = x;
  currentBoard->pw = pw;
  validateMode();
  loadModeTiming();
  calculCrtcParam();
  prepareTests();
}

bench::Machine& BenchTest::machine() { return plat::benchMachine(); }

// Follows the current slot, so the answer changes after a board switch.
bench::OrbBoard& BenchTest::board() {
  auto* b = dynamic_cast<bench::OrbBoard*>(machine().pci.find(currentBoard->pciBus, currentBoard->pciDevice, 0));
  if (!b) throw std::runtime_error("no ORB board behind the current slot");
  return *b;
}

void BenchTest::record() {
  lines_.clear();
  // The trace keeps a pointer to this fixture's own vector, which is why TearDown must detach it.
  machine().trace.capture(&lines_);
}

void BenchTest::TearDown() {
  if (installed_) machine().trace.capture(nullptr);
  resetVidcheck();
}

std::vector<std::string> BenchTest::traced(const std::string& text) const {
  std::vector<std::string> out;
  // The search covers the whole line, time included, but the returned text starts after the first
  // space.
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) out.push_back(l.substr(l.find(' ') + 1));
  return out;
}

std::vector<Write> BenchTest::writes() const {
  std::vector<Write> out;
  const uint32_t ctrl = currentBoard->ctrlPhys, fb = currentBoard->fbPhys;
  // Index registers are remembered while the lines are replayed. A data write whose index was set
  // before recording began is therefore listed under index 0.
  uint32_t crtcIndex = 0, extIndex = 0, seqIndex = 0, dacIndex = 0;
  for (const std::string& line : lines_) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string time, kind, rw, address, width, value;
    s >> time >> kind >> rw >> address >> width >> value;
    if (rw != "w") continue;
    const uint32_t v = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    if (kind == "cfg") {
      unsigned bus, dev, fn, reg;
      // The function number is parsed but not compared, so any function of the device counts.
      if (std::sscanf(address.c_str(), "%x:%x.%x+%x", &bus, &dev, &fn, &reg) == 4 && bus == currentBoard->pciBus &&
          dev == currentBoard->pciDevice)
        out.push_back({"cfg", reg, v});
      continue;
    }
    if (kind == "int") {
      out.push_back({"int", static_cast<uint32_t>(std::stoul(address, nullptr, 16)), v});
      continue;
    }
    if (kind != "mem") continue;
    const uint32_t a = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    if (a >= fb && a < fb + currentBoard->features->fbWindowSize) {
      out.push_back({"fb", a - fb, v});
      continue;
    }
    if (a < ctrl || a >= ctrl + 0x4000) continue;
    // Engine offsets become register numbers in two joined ranges: 0x1C8C gives 0x23, and 0x2C4C
    // gives (0x2C4C - 0x2A00) / 4 = 0x93.
    const uint32_t o = a - ctrl;
    if (o == 0x1FD4) crtcIndex = v;
    else if (o == 0x1FD5) out.push_back({"crtc", crtcIndex, v});
    else if (o == 0x1FDE) extIndex = v;
    else if (o == 0x1FDF) out.push_back({"ext", extIndex, v});
    else if (o == 0x1FC4) seqIndex = v;
    else if (o == 0x1FC5) out.push_back({"seq", seqIndex, v});
    else if (o == 0x1FC2) out.push_back({"misc", 0, v});
    else if (o == 0x3C0A) out.push_back({"dac", dacIndex, v});
    else if (o >= 0x3C10 && o < 0x3C5C && width == "d") out.push_back({"crtc2", o, v});
    else if (o >= 0x3C00 && o < 0x3C20) {
      // The DAC index write is both remembered and listed, unlike the other index writes.
      if (o == 0x3C00) dacIndex = v;
      out.push_back({"dacdirect", o, v});
    } else if (o >= 0x1C00 && o < 0x1E00) out.push_back({"engine", (o - 0x1C00) / 4, v});
    else if (o >= 0x2C00 && o < 0x2E00) out.push_back({"engine", (o - 0x2A00) / 4, v});
    else if (o >= 0x1E00 && o < 0x1F00) out.push_back({"host", o - 0x1E00, v});
  }
  return out;
}

std::vector<Write> BenchTest::writes(const std::string& group) const {
  std::vector<Write> out;
  for (const Write& w : writes())
    if (w.group == group) out.push_back(w);
  return out;
}

std::vector<Write> BenchTest::writes(const std::string& group, uint32_t index) const {
  std::vector<Write> out;
  for (const Write& w : writes())
    if (w.group == group && w.index == index) out.push_back(w);
  return out;
}

std::vector<uint32_t> BenchTest::values(const std::string& group, uint32_t index) const {
  std::vector<uint32_t> out;
  for (const Write& w : writes(group, index)) out.push_back(w.value);
  return out;
}

}  // namespace vt
