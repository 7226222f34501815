// Echoed names and values as one line of a message.
#pragma once

#include <string>

namespace bench {

// `text` as one line: control characters of echoed names and values are
// written as escapes ("\n", "\x1B"), so that nothing read from a file or
// the environment can move the cursor or forge a line on a terminal.
std::string oneLine(const std::string& text);

}  // namespace bench
