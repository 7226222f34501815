/*
 * Fills in three documents by walking testKinds(), whose order is also the order of the entries
 * and lists. The manual page and the schema are templates with markers to replace, and a missing
 * or repeated marker fails the call; the dictionary is appended to instead. On failure `out` may
 * already hold text, so it counts only when the result is true.
 */
#include "tools/sndcheck_kinds/kind_docs.h"

#include <set>
#include <utility>
#include <sstream>

#include "sndcheck/run/test_kinds.h"

namespace sndcheck_kinds {

std::string dictionary(const std::string& rest) {
  std::string out = rest;
  // Without this, an unfinished last line would run into the first added entry.
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::set<std::string> have;
  std::istringstream lines(rest);
  for (std::string line; std::getline(lines, line);) have.insert(line);
  // Section names and keys hold no quote or backslash to escape.
  auto add = [&](const std::string& text) {
    const std::string entry = "\"" + text + "\"";
    if (have.insert(entry).second) out += entry + "\n";
  };
  for (const TestKind& kind : testKinds()) {
    add(kind.section);
    for (const std::string& key : keysRead(kind)) add(key + "=");
  }
  return out;
}

namespace {

std::string manualEntry(const TestKind& kind) {
  const std::string section = kind.section;
  // The first and last characters are the section's brackets, cut off because Bq prints its own:
  // "[Tone]" gives ".It Bq Tone".
  std::string out = ".It Bq " + section.substr(1, section.size() - 2) + "\n";
  if (kind.runDefault != 0) out += ".Cm RUN\ndefault " + std::to_string(kind.runDefault) + ";\n";
  // The row's text must end with a newline of its own, or the next entry's ".It" would not start a
  // line.
  out += kind.manual ? kind.manual : "no further keys.\n";
  return out;
}

}  // namespace

bool manualPage(const std::string& page, std::string& out, std::string& error) {
  out.clear();
  int markers = 0;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line != ".\\\" @TEST_SECTIONS@") {
      out += line + "\n";
      continue;
    }
    ++markers;
    for (const TestKind& kind : testKinds()) out += manualEntry(kind);
  }
  if (markers != 1) {
    error = std::to_string(markers) + " lines .\\\" @TEST_SECTIONS@, not one";
    return false;
  }
  return true;
}

bool reportSchema(const std::string& source, std::string& out, std::string& error) {
  std::string ids, names;
  for (const TestKind& kind : testKinds()) {
    ids += (ids.empty() ? "" : ", ") + std::to_string(kind.type);
    names += (names.empty() ? "\"" : ", \"") + std::string(kind.name) + "\"";
  }
  out = source;
  // The markers include their quotes, so a list replaces the whole string: types 1 and 2 give [1,
  // 2], an array of numbers.
  for (const auto& [marker, list] : {std::pair<std::string, std::string>{"\"@SNDCHECK_TEST_IDS@\"", ids},
                                     {"\"@SNDCHECK_TEST_NAMES@\"", names}}) {
    const size_t at = out.find(marker);
    if (at == std::string::npos || out.find(marker, at + 1) != std::string::npos) {
      error = marker + " is not there once";
      return false;
    }
    out.replace(at, marker.size(), "[" + list + "]");
  }
  return true;
}

}  // namespace sndcheck_kinds
