// The signal processor's assembler on any source text: an image of the full
// size, or one refusal "line N: reason" naming a line of the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/spasm/assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto image = spasm::assemble(source, error);
  if (image) {
    if (image->size() != spasm::kImageWords) __builtin_trap();
    return 0;
  }
  if (error.rfind("line ", 0) != 0) __builtin_trap();
  size_t lines = 1;
  for (char c : source) lines += c == '\n';
  if (std::stoul(error.substr(5)) > lines) __builtin_trap();
  return 0;
}
