// The bench provider: platform services answered by the simulated PC.
#pragma once

#include <memory>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "platform/platform.h"

namespace plat {

// Replaces the machine behind the bench provider and makes the provider the
// one in use (unit tests build machines from bench text of their own).
void benchInstall(std::unique_ptr<bench::Machine> machine);
bench::Machine& benchMachine();

}  // namespace plat
