// Shared support of vidcheck's unit tests: a bench machine built from text,
// the program reset onto it, and the register writes the program made,
// decoded from the bench's access trace (kept in memory).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "platform/bench_provider.h"
#include "vidcheck/board/board.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/reset.h"

namespace vt {

// Installs a fresh machine, puts the program back to its start state with the
// run's mode defaults and, when asked, finds the boards as the run does.
// bootMachine takes the description itself, for machines a bench file may not
// describe (two VGA boards, bridge loops).
inline bool bootMachine(const bench::BenchConfig& config, bool discover) {
  plat::benchInstall(bench::buildMachine(config));
  resetVidcheck();
  if (!allocBoardTable()) return false;
  for (int s = 0; s < MAX_BOARDS; ++s) {
    boardConfigs[s].xRes = 640;
    boardConfigs[s].yRes = 480;
    boardConfigs[s].pw = 8;
  }
  if (discover) {
    initMapping();
    pollDevices();
  }
  return true;
}

inline bool bootBench(const std::string& toml, bool discover) {
  std::string error;
  auto config = bench::parseBenchText(toml, "", error);
  if (!config) {
    ADD_FAILURE() << error;
    return false;
  }
  return bootMachine(*config, discover);
}

// One write the program made to the board under test, named by register
// group: "crtc", "ext", "seq", "misc", "dac" (indexed), "dacdirect"
// (0x3C00 + r), "engine" (drawing register index), "host" (offset), "cfg"
// (offset), "fb" (offset), "crtc2" (window offset), "int" (interrupt, AX).
struct Write {
  std::string group;
  uint32_t index;
  uint32_t value;
  bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Write& w) {
  return o << w.group << "[0x" << std::hex << w.index << "]=0x" << w.value << std::dec;
}

// Decodes trace lines into the writes to the current board.
inline std::vector<Write> decodeWrites(const std::vector<std::string>& lines) {
  std::vector<Write> out;
  const uint32_t ctrl = currentBoard->ctrlPhys, fb = currentBoard->fbPhys;
  uint32_t crtcIndex = 0, extIndex = 0, seqIndex = 0, dacIndex = 0;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string time, kind, rw, address, width, value;
    s >> time >> kind >> rw >> address >> width >> value;
    if (rw != "w") continue;
    const uint32_t v = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    if (kind == "cfg") {
      unsigned bus, dev, fn, reg;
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

}  // namespace vt
