// Runs vidcheck procedures in-process on a bench machine and turns the bench's
// access trace into the register writes the procedures made.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_board.h"
#include "platform/bench_provider.h"
#include "tests/vidcheck/bench_support.h"
#include "vidcheck/board/board.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/reset.h"

namespace vt {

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
  explicit Bench(const std::string& toml) { bootBench(toml, true); }
  ~Bench() { machine().trace.capture(nullptr); }
  bench::Machine& machine() { return plat::benchMachine(); }
  // The bench board at `bus`:`device`.0.
  bench::OrbBoard& board(int bus = 1, int device = 0) {
    return dynamic_cast<bench::OrbBoard&>(*machine().pci.find(bus, device, 0));
  }

  // Starts recording the accesses from here on.
  void record() {
    lines_.clear();
    machine().trace.capture(&lines_);
  }

  // The writes recorded so far.
  std::vector<Write> writes() { return decodeWrites(lines_); }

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
  std::vector<std::string> lines_;
};

// True when `want` appears in `have` in order (other writes may lie between).
inline bool inOrder(const std::vector<Write>& have, const std::vector<Write>& want) {
  size_t at = 0;
  for (const Write& w : have)
    if (at < want.size() && w == want[at]) ++at;
  return at == want.size();
}

}  // namespace vt
