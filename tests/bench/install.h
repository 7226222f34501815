// Installs the machine a bench text describes behind the platform services.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"

inline void installBench(const std::string& text) {
  std::string error;
  auto c = bench::parseBenchText(text, "", error);
  ASSERT_TRUE(c) << error;
  plat::benchInstall(bench::buildMachine(*c));
}
