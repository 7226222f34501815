// The bench-file loader on any bytes, and the machine build after it: a
// description or one refusal line, then a machine (windows placed, claims
// checked against each other, the video BIOS shadowed) or one refusal line
// naming the key; no line carries a control character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"

namespace {
void checkRefusal(const std::string& error) {
  if (error.empty()) __builtin_trap();
  for (unsigned char ch : error)
    if (ch < 0x20 || ch == 0x7F) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto config = bench::parseBenchText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.toml", error);
  if (!config) {
    checkRefusal(error);
    return 0;
  }
  auto machine = bench::buildMachine(*config, error);
  if (!machine) {
    checkRefusal(error);
    if (error.find("key '") == std::string::npos) __builtin_trap();
  }
  return 0;
}
