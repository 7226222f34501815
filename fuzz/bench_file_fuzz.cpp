// The bench-file loader on any bytes: a description or one refusal line,
// which never carries a control character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/config/bench_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto config = bench::parseBenchText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.toml", error);
  if (!config && error.empty()) __builtin_trap();
  for (unsigned char ch : error)
    if (ch < 0x20 || ch == 0x7F) __builtin_trap();
  return 0;
}
