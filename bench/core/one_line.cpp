#include "bench/core/one_line.h"

#include <cstdio>

namespace bench {

// The message is one line: control characters of echoed names and values are
// written as escapes.
std::string oneLine(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch >= 0x20 && ch != 0x7F) {
      out += static_cast<char>(ch);
      continue;
    }
    char escape[8];
    if (ch == '\n') std::snprintf(escape, sizeof escape, "\\n");
    else if (ch == '\r') std::snprintf(escape, sizeof escape, "\\r");
    else if (ch == '\t') std::snprintf(escape, sizeof escape, "\\t");
    else std::snprintf(escape, sizeof escape, "\\x%02X", ch);
    out += escape;
  }
  return out;
}

}  // namespace bench
