// The one fixture of vidcheck's unit tests: runs the program's procedures
// in-process on a bench machine built from bench text, and reads back what
// they did to the hardware from the bench's access trace, decoded into
// register writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_board.h"
#include "vidcheck/board/board.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/reset.h"

namespace vt {

// Bench text with one board at 01:00.0 behind the host's AGP bridge:
// `boardKeys` land in its [[board]] table, `faults` in its [board.faults].
std::string boardBench(const std::string& boardKeys, const std::string& faults = "");
// The [[board]] keys of a chip: device ID, revision and installed memory.
std::string chipKeys(unsigned deviceId, unsigned revision = 1, int memoryMb = 16);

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
std::ostream& operator<<(std::ostream& o, const Write& w);

// True when `want` appears in `have` in order (other writes may lie between).
bool inOrder(const std::vector<Write>& have, const std::vector<Write>& want);

// What `body` printed on standard output.
template <typename F>
std::string printed(F body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class BenchTest : public testing::Test {
 public:
  // Installs a fresh machine and puts the program back to its start state
  // with the run's mode defaults (640 x 480 x 8); no board found yet.
  void install(const std::string& toml);
  // ...and finds the boards as the run's scan does (slot 0 current).
  void discover(const std::string& toml);
  // The same from a machine description, for machines a bench file may not
  // describe (two VGA boards, bridge loops); parse() gives one to edit.
  static bench::BenchConfig parse(const std::string& toml);
  void install(const bench::BenchConfig& config);
  void discover(const bench::BenchConfig& config);
  // ...and selects the board that drives VGA (slot 0 when none does).
  void boot(const std::string& toml);

  // Sets the mode up as a run does before a test group (the engine in its
  // default state).
  static void setUpMode(uint32_t x, uint32_t pw);

  bench::Machine& machine();
  // The bench board behind the current slot.
  bench::OrbBoard& board();

  // Records the accesses from here on (what was recorded before is dropped).
  void record();
  // The recorded trace lines, and those containing `text` without their time.
  const std::vector<std::string>& lines() const { return lines_; }
  std::vector<std::string> traced(const std::string& text) const;
  // The recorded writes to the current board; those of one group; the
  // values written to one register of a group.
  std::vector<Write> writes() const;
  std::vector<Write> writes(const std::string& group) const;
  std::vector<Write> writes(const std::string& group, uint32_t index) const;
  std::vector<uint32_t> values(const std::string& group, uint32_t index) const;

 protected:
  void TearDown() override;

 private:
  std::vector<std::string> lines_;
  bool installed_ = false;
};

// For parameterised suites.
template <typename Param>
class BenchTestWithParam : public BenchTest, public testing::WithParamInterface<Param> {};

}  // namespace vt
