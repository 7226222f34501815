// Test support: runs vidcheck procedures on a bench machine built from bench
// text, and reads back what the program did to the hardware from the bench's
// access trace, decoded into register events.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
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

namespace testbench {

// One board of the given device ID, revision and memory at 01:00.0 behind
// the AGP bridge, driving VGA; `extra` lands inside its [[board]] table.
inline std::string oneBoard(unsigned deviceId, unsigned revision = 1, int memoryMb = 16,
                            const std::string& extra = "") {
  char text[512];
  std::snprintf(text, sizeof text,
                "[[pci.bridge]]\nbus = 0\ndevice = 1\nvendor = 0x1E7B\ndevice_id = 0x0A01\nsecondary = 1\n"
                "[[board]]\ndevice_id = 0x%04X\nrevision = 0x%X\nbus = 1\ndevice = 0\nmemory_mb = %d\n",
                deviceId, revision, memoryMb);
  return text + extra;
}

// Builds the machine, resets vidcheck and runs the discovery up to a selected
// board (the VGA board, or slot 0). Returns false when the text is refused.
inline bool boot(const std::string& toml) {
  if (!vt::bootBench(toml, true)) return false;
  switchOrb(sysInfo.vgaBoardIndex != 255 ? sysInfo.vgaBoardIndex : 0);
  return true;
}

inline bench::Machine& machine() { return plat::benchMachine(); }

// The bench board of the current slot, to read what the hardware does.
inline bench::OrbBoard& orbBoard() {
  auto* b = dynamic_cast<bench::OrbBoard*>(machine().pci.find(currentBoard->pciBus, currentBoard->pciDevice, 0));
  if (!b) throw std::runtime_error("no ORB board at the current slot");
  return *b;
}

// A register event decoded from the trace.
struct Event {
  std::string kind;  // "cfg", "dac", "misc", "seq", "host"
  unsigned reg;      // configuration offset, DAC index, sequencer index or host offset
  unsigned value;
  bool operator==(const Event&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %02x=%x", e.kind.c_str(), e.reg, e.value);
  return os << text;
}

// Records the accesses the program makes from construction on.
class TraceCapture {
 public:
  TraceCapture() { machine().trace.capture(&lines_); }
  ~TraceCapture() { machine().trace.capture(nullptr); }

  std::vector<std::string> lines() const { return lines_; }

  // Writes only: configuration dwords, indexed DAC registers (index then
  // data through the board's register window), Misc Output, sequencer and
  // host registers of the current board.
  std::vector<Event> writes() {
    std::vector<Event> events;
    for (const vt::Write& w : vt::decodeWrites(lines_))
      if (w.group == "cfg" || w.group == "dac" || w.group == "misc" || w.group == "seq" || w.group == "host")
        events.push_back({w.group, w.index, w.value});
    return events;
  }

  // The writes of one kind (and register, unless -1).
  std::vector<Event> writes(const std::string& kind, int reg = -1) {
    std::vector<Event> out;
    for (const Event& e : writes())
      if (e.kind == kind && (reg < 0 || e.reg == static_cast<unsigned>(reg))) out.push_back(e);
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace testbench
