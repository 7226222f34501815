// The bench provider: platform services answered by the simulated PC.
#pragma once

#include <memory>
#include <string>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "platform/platform.h"

namespace plat {

// Replaces the machine behind the bench provider and makes the provider the
// one in use (unit tests build machines from bench text of their own).
void benchInstall(std::unique_ptr<bench::Machine> machine);
bench::Machine& benchMachine();
// The machine DIAG_BENCH describes (the default bench when unset) and its
// name; none, with the one-line reason in `error`, when the file is refused.
std::unique_ptr<bench::Machine> loadBench(std::string& error, std::string& name);

}  // namespace plat
