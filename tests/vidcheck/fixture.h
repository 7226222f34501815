// Runs vidcheck's procedures in-process on a bench machine built from text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "platform/bench_provider.h"
#include "tests/vidcheck/bench_support.h"
#include "vidcheck/board/board.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/reset.h"

class VidcheckTest : public testing::Test {
 protected:
  // Installs a fresh machine and puts the program back to its start state.
  void install(const std::string& toml) {
    ASSERT_TRUE(vt::bootBench(toml, false));
    trace.clear();
    plat::benchMachine().trace.capture(&trace);
  }
  // Installs the machine and runs the discovery as the program does.
  void discover(const std::string& toml) {
    install(toml);
    initMapping();
    pollDevices();
    trace.clear();
  }
  void TearDown() override { resetVidcheck(); }

  // Trace lines containing `text`, in order.
  std::vector<std::string> traced(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& l : trace)
      if (l.find(text) != std::string::npos) out.push_back(l.substr(l.find(' ') + 1));
    return out;
  }

  std::vector<std::string> trace;
};

// A bench with one board on bus 0.
inline std::string oneBoard(const std::string& boardKeys) {
  return "[[board]]\nbus = 0\ndevice = 5\n" + boardKeys + "\n";
}

// Runs `body` and returns what it printed on standard output.
template <typename F>
std::string printed(F body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
