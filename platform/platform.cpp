#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/providers.h"

namespace plat {

const Ops* ops = nullptr;

namespace {
void finishAtExit() {
  if (ops && ops->finish) ops->finish();
}
}  // namespace

void useOps(const Ops* provider) { ops = provider; }

void start(const char* program) {
  const char* chosen = std::getenv("DIAG_PLATFORM");
  if (!chosen || !*chosen) chosen = "bench";
  const Ops* provider = nullptr;
  if (std::strcmp(chosen, "bench") == 0) provider = &benchOps;
  else if (std::strcmp(chosen, "linux") == 0) provider = &linuxOps;
  if (!provider) {
    std::fprintf(stderr, "%s: unknown DIAG_PLATFORM '%s' (use 'bench' or 'linux')\n", program, chosen);
    std::exit(kSetupFailed);
  }
  std::string error;
  if (!provider->start(program, error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    std::exit(kSetupFailed);
  }
  ops = provider;
  std::atexit(finishAtExit);
}

}  // namespace plat
