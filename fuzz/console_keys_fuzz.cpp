// The console keys of a bench file, from the text of the value to what a
// program reads: the input is what follows "keys = " in a [console] table.
// A value the loader takes comes back key by key through the bench
// provider of the machine built from it, in order, and then the end of
// input; one it refuses gets one line without control characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = "[console]\nkeys = " + std::string(reinterpret_cast<const char*>(data), size) + "\n";
  std::string error;
  auto config = bench::parseBenchText(text, "fuzz.toml", error);
  if (!config) {
    if (error.empty()) __builtin_trap();
    for (unsigned char ch : error)
      if (ch < 0x20 || ch == 0x7F) __builtin_trap();
    return 0;
  }
  // The machine of that file (no boards: cheap to build), keys as the build hands them on.
  plat::benchInstall(bench::buildMachine(*config));
  for (unsigned char expected : config->consoleKeys)
    if (plat::readKeyEcho() != expected) __builtin_trap();
  if (plat::readKeyEcho() != -1 || plat::readKeyEcho() != -1) __builtin_trap();
  return 0;
}
