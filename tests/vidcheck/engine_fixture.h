// Fixture of the drawing-engine, signature and picture tests: a bench
// machine from bench text, the program booted onto its board, and the writes
// the program made, decoded from the trace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "fixture.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

class EngineTest : public testing::Test {
 protected:
  // Installs the machine and boots the program onto its board (slot 0).
  void boot(const std::string& toml) {
    bench_.reset();
    bench_ = std::make_unique<vt::Bench>(toml);
  }
  // Sets the mode up as a run does, with the engine in its default state.
  static void setMode(uint32_t x, uint32_t pw) {
    currentBoard->xRes = x;
    currentBoard->pw = pw;
    validateMode();
    loadModeTiming();
    calculCrtcParam();
    prepareTests();
  }
  bench::Machine& machine() { return bench_->machine(); }
  bench::OrbBoard& board() { return bench_->board(currentBoard->pciBus, currentBoard->pciDevice); }
  // Records the accesses from here on.
  void record() { bench_->record(); }
  std::vector<vt::Write> writes() { return bench_->writes(); }
  std::vector<vt::Write> writes(const std::string& group) { return bench_->writes(group); }
  std::vector<uint32_t> values(const std::string& group, uint32_t index) { return bench_->values(group, index); }
  template <typename F>
  static std::string printed(F body) {
    return ::printed(body);
  }
  void TearDown() override {
    bench_.reset();
    resetVidcheck();
  }

 private:
  std::unique_ptr<vt::Bench> bench_;
};
