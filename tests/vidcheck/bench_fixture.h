// Runs vidcheck procedures in-process on a bench machine and turns the bench's
// access trace into the register writes the procedures made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_board.h"
#include "platform/bench_provider.h"
#include "vidcheck/board/board.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/reset.h"

namespace vt {

// One write the program made, named by register group:
// "crtc", "ext", "seq", "misc", "dac" (indexed), "dacdirect" (0x3C00 + r),
// "engine" (drawing register index), "host" (offset), "cfg" (offset), "fb"
// (offset), "crtc2" (window offset), "int" (interrupt number, AX).
struct Write {
  std::string group;
  uint32_t index;
  uint32_t value;
  bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Write& w) {
  return o << w.group << "[0x" << std::hex << w.index << "]=0x" << w.value << std::dec;
}

// A bench with one board at 01:00.0 behind the host's AGP bridge.
inline std::string boardBench(const std::string& boardKeys, const std::string& faults = "") {
  std::string text =
      "[[pci.bridge]]\nbus = 0\ndevice = 1\nvendor = 0x1E7B\ndevice_id = 0x0A01\nsecondary = 1\n"
      "[[board]]\nbus = 1\ndevice = 0\n" +
      boardKeys + "\n";
  if (!faults.empty()) text += "[board.faults]\n" + faults + "\n";
  return text;
}

class Bench {
 public:
  // Builds the machine, finds the boards and selects slot 0.
  explicit Bench(const std::string& toml) {
    std::string error;
    auto config = bench::parseBenchText(toml, "", error);
    if (!config) {
      ADD_FAILURE() << error;
      return;
    }
    plat::benchInstall(bench::buildMachine(*config));
    resetVidcheck();
    allocBoardTable();
    for (int s = 0; s < MAX_BOARDS; ++s) {  // the run's mode defaults
      boardConfigs[s].xRes = 640;
      boardConfigs[s].yRes = 480;
      boardConfigs[s].pw = 8;
    }
    initMapping();
    pollDevices();
  }
  ~Bench() {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  bench::Machine& machine() { return plat::benchMachine(); }
  // The bench board at `bus`:`device`.0.
  bench::OrbBoard& board(int bus = 1, int device = 0) {
    return dynamic_cast<bench::OrbBoard&>(*machine().pci.find(bus, device, 0));
  }

  // Starts recording the accesses from here on.
  void record() {
    static int counter = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("vidcheck-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".trace"))
                .string();
    std::filesystem::remove(path_);
    machine().trace.open(path_);
  }

  // The writes recorded so far.
  std::vector<Write> writes() {
    machine().trace.flush();
    std::vector<Write> out;
    const uint32_t ctrl = currentBoard->ctrlPhys, fb = currentBoard->fbPhys;
    uint32_t crtcIndex = 0, extIndex = 0, seqIndex = 0, dacIndex = 0;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string time, kind, rw, address, width, value;
      s >> time >> kind >> rw >> address >> width >> value;
      if (rw != "w") continue;
      const uint32_t v = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
      if (kind == "cfg") {
        out.push_back({"cfg", static_cast<uint32_t>(std::stoul(address.substr(address.find('+') + 1), nullptr, 16)), v});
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
        if (o == 0x3C00) dacIndex = v;
        out.push_back({"dacdirect", o, v});
      } else if (o >= 0x1C00 && o < 0x1E00) out.push_back({"engine", (o - 0x1C00) / 4, v});
      else if (o >= 0x2C00 && o < 0x2E00) out.push_back({"engine", (o - 0x2A00) / 4, v});
      else if (o >= 0x1E00 && o < 0x1F00) out.push_back({"host", o - 0x1E00, v});
    }
    return out;
  }

  // The writes of one group, in order.
  std::vector<Write> writes(const std::string& group) {
    std::vector<Write> out;
    for (const Write& w : writes())
      if (w.group == group) out.push_back(w);
    return out;
  }

  // The values written to one register, in order.
  std::vector<uint32_t> values(const std::string& group, uint32_t index) {
    std::vector<uint32_t> out;
    for (const Write& w : writes())
      if (w.group == group && w.index == index) out.push_back(w.value);
    return out;
  }

 private:
  std::string path_;
};

// True when `want` appears in `have` in order (other writes may lie between).
inline bool inOrder(const std::vector<Write>& have, const std::vector<Write>& want) {
  size_t at = 0;
  for (const Write& w : have)
    if (at < want.size() && w == want[at]) ++at;
  return at == want.size();
}

}  // namespace vt
