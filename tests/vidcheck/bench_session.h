// Test support: runs vidcheck procedures on a bench machine built from bench
// text, and reads back what the program did to the hardware from the bench's
// access trace, decoded into register events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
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
  std::string error;
  auto config = bench::parseBenchText(toml, "", error);
  EXPECT_TRUE(config.has_value()) << error;
  if (!config) return false;
  plat::benchInstall(bench::buildMachine(*config));
  resetVidcheck();
  allocBoardTable();
  initMapping();
  pollDevices();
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
  // The process id keeps test processes that run side by side apart.
  TraceCapture()
      : path_(testing::TempDir() + "vidcheck_trace_" + std::to_string(getpid()) + "_" + std::to_string(counter()++) +
              ".log") {
    std::remove(path_.c_str());
    machine().trace.open(path_);
  }
  ~TraceCapture() { std::remove(path_.c_str()); }

  std::vector<std::string> lines() {
    machine().trace.flush();
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Writes only: configuration dwords, indexed DAC registers (index then
  // data through the board's register window), Misc Output, sequencer and
  // host registers of the current board.
  std::vector<Event> writes() {
    const uint32_t ctrl = currentBoard->ctrlPhys;
    std::vector<Event> events;
    unsigned dacIndex = 0, seqIndex = 0;
    for (const std::string& l : lines()) {
      char kind[8] = {}, rw = 0, address[32] = {}, width = 0;
      unsigned value = 0;
      if (l.empty() || l[0] == '#') continue;
      if (std::sscanf(l.c_str(), "%*s %7s %c %31s %c %x", kind, &rw, address, &width, &value) != 5 || rw != 'w')
        continue;
      if (std::string(kind) == "cfg") {
        unsigned bus, dev, fn, reg;
        if (std::sscanf(address, "%x:%x.%x+%x", &bus, &dev, &fn, &reg) == 4 && bus == currentBoard->pciBus &&
            dev == currentBoard->pciDevice)
          events.push_back({"cfg", reg, value});
        continue;
      }
      if (std::string(kind) != "mem") continue;
      const uint32_t a = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
      if (a < ctrl || a >= ctrl + 0x4000) continue;
      const uint32_t o = a - ctrl;
      if (o == 0x3C00) dacIndex = value;
      else if (o == 0x3C0A) events.push_back({"dac", dacIndex, value});
      else if (o == 0x1FC2) events.push_back({"misc", 0, value});
      else if (o == 0x1FC4) seqIndex = value;
      else if (o == 0x1FC5) events.push_back({"seq", seqIndex, value});
      else if (o >= 0x1E00 && o < 0x1F00) events.push_back({"host", o - 0x1E00, value});
    }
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
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
};

}  // namespace testbench
