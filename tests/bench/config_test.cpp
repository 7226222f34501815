#include <gtest/gtest.h>
#include "bench/config/bench_config.h"
TEST(BenchFile, DefaultParses) { auto c = bench::defaultBench(); EXPECT_EQ(c.boards.size(), 1u); }
