/*
 * Builds text from the fault tables and the chip table by joining strings; files are read and
 * written by the caller. Two functions start from a source text: manualPage expands marker lines
 * and copies the others, while dictionary appends to what it is given and skips entries already
 * there. Help text bound for the manual page goes through roff, and added dictionary lines go
 * through entry. The public functions share no changing state, so they can be called in any order.
 */
#include "tools/bench_keys/fault_docs.h"

#include <cctype>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "bench/config/bench_config.h"
#include "bench/devices/orb/orb_chip.h"

namespace bench_keys {

namespace {

// The result points into `tables`, so that vector has to outlive it; null when no name matches.
const bench::FaultTable* findTable(const std::vector<bench::FaultTable>& tables, const std::string& name) {
  for (const auto& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

// Text for a manual page line: minus signs as such, a sentence a line, and
// no line that starts like a request.
std::string roff(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A period ends a sentence only before a space, so "0..7" and the last period of the text
    // cause no break.
    const bool sentenceEnd = c == '.' && i + 1 < text.size() && text[i + 1] == ' ';
    // A minus is escaped only where it begins a number: "(-5" becomes "(\-5", while the hyphen in
    // "a-5" stays.
    if (c == '\\') out += "\\e";
    else if (c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
             (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' || text[i - 1] == '['))
      out += "\\-";
    else out += c;
    if (sentenceEnd) {
      out += '\n';
      ++i;  // the space
    }
  }
  // Lines of at most 80 bytes, broken between words.
  std::string wrapped;
  std::istringstream sentences(out);
  for (std::string sentence; std::getline(sentences, sentence);) {
    std::istringstream words(sentence);
    std::string line;
    for (std::string word; words >> word;) {
      // The 1 is the space before the word: a line of 74 bytes still takes a word of 5, which
      // makes 80, but not one of 6. A word longer than 80 gets a line of its own, unbroken.
      if (!line.empty() && line.size() + 1 + word.size() > 80) {
        wrapped += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    wrapped += line + "\n";
  }
  // This has to come after the wrapping, which can move a word with a leading period or apostrophe
  // to the start of a line. The "\&" prints nothing but keeps roff from reading the line as a
  // request.
  std::string guarded;
  std::istringstream lines(wrapped);
  for (std::string line; std::getline(lines, line);)
    guarded += (line.starts_with(".") || line.starts_with("'") ? "\\&" : "") + line + "\n";
  return guarded;
}

std::string manualEntries(const bench::FaultTable& t) {
  std::string out;
  for (const auto& k : t.keys) {
    if (k.value == "true") {
      out += ".It Cm " + k.name + " No = Li true\n" + roff(k.help + ".");
    } else if (!k.value.empty() && (k.value[0] == '-' || std::isdigit(static_cast<unsigned char>(k.value[0])))) {
      // For "-8..7" lo is "-8" and hi is "7", the + 2 stepping over the two periods; roff then
      // writes "is \-8 to 7".
      const std::string lo = k.value.substr(0, k.value.find("..")), hi = k.value.substr(k.value.find("..") + 2);
      out += ".It Cm " + k.name + " No = Ar n\n" + roff(k.help + ".");
      out += ".Ar n\n" + roff("is " + lo + " to " + hi + ", by default " + k.fallback + ".");
    } else {
      out += ".It Cm " + k.name + " No = Li \"" + k.value + "\"\n" + roff(k.help + ".");
    }
  }
  return out;
}

// The key names inside a table's shape: "[{ pll, after_ms }]" holds pll and after_ms.
std::vector<std::string> shapeKeys(const std::string& shape) {
  std::vector<std::string> out;
  // A value without lower-case letters, such as "0..7", yields nothing, so dictionary can pass the
  // value of every key.
  static const std::regex word("[a-z][a-z0-9_]*");
  for (std::sregex_iterator it(shape.begin(), shape.end(), word), end; it != end; ++it)
    if (it->str() != "names") out.push_back(it->str());
  return out;
}

// The matches keep their quotes, which entry then escapes: "abc" in a help text becomes the line
// "\"abc\"". Quoted text with a space in it is not taken.
std::vector<std::string> quotedNames(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex quoted("\"[A-Za-z0-9_-]+\"");
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) out.push_back(it->str());
  return out;
}

// A dictionary entry: the text between quotes, with quotes and backslashes escaped.
std::string entry(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The device IDs a board may have, as the bench's chip table lists them:
// "one of 0x0C10 (Basalt), 0x0C30, 0x0C31 (Flint), …", a chip family named
// after its last ID.
std::string deviceIdEntry() {
  const auto chips = bench::orbChips();
  std::string text = "one of";
  for (size_t i = 0; i < chips.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, " 0x%04X", chips[i].deviceId);
    text += id;
    // Only the next chip is compared, so the chips of a family must stand together in the table;
    // otherwise its name is printed once per run.
    const bool lastOfFamily = i + 1 == chips.size() || chips[i + 1].family != chips[i].family;
    if (lastOfFamily) text += std::string(" (") + chips[i].familyName + ")";
    text += i + 1 == chips.size() ? "." : ",";
  }
  // Lines of about 75 characters, as the rest of the page.
  std::string out, line;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (!line.empty() && line.size() + 1 + word.size() > 75) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line + "\n";
}

}  // namespace

bool manualPage(const std::string& page, std::string& out, std::string& error) {
  const auto tables = bench::faultTables();
  // Table names here are lower-case letters and periods. A marker with any other character in the
  // name does not match and is copied like an ordinary line.
  static const std::regex marker(R"(^\.\\" @FAULT_KEYS ([a-z.]+)@$)");
  std::istringstream lines(page);
  out.clear();
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line == ".\\\" @DEVICE_IDS@") {
      out += deviceIdEntry();
      continue;
    }
    if (!std::regex_match(line, m, marker)) {
      out += line + "\n";
      continue;
    }
    const bench::FaultTable* t = findTable(tables, m[1]);
    if (!t) {
      // `out` already holds the page up to this line, so it is of use only when the result is
      // true.
      error = "no fault table " + m[1].str();
      return false;
    }
    out += manualEntries(*t);
  }
  return true;
}

std::string dictionary(const std::string& rest) {
  std::string out = rest;
  std::set<std::string> have;
  std::istringstream lines(rest);
  // The given lines count as present, so a key listed there by hand, or found in several tables,
  // is not added again.
  for (std::string line; std::getline(lines, line);) have.insert(line);
  auto add = [&](const std::string& text) {
    if (have.insert(entry(text)).second) out += entry(text) + "\n";
  };
  for (const auto& t : bench::faultTables()) {
    add("[" + t.name + "]");
    for (const auto& k : t.keys) {
      add(k.name);
      for (const auto& sub : shapeKeys(k.value)) add(sub);
      for (const auto& name : quotedNames(k.help + " " + k.example)) add(name);
    }
  }
  return out;
}

std::string allFaultsSeed() {
  std::string out = "name = \"every fault key\"\n";
  for (const auto& t : bench::faultTables()) {
    // The owner's text goes ahead of the table's header, and the examples are copied as they
    // stand, so each must be a complete value in the bench file's syntax.
    out += t.owner + "\n[" + t.name + "]\n";
    for (const auto& k : t.keys) out += k.name + " = " + k.example + "\n";
  }
  return out;
}

std::string keyNames() {
  std::string out;
  for (const auto& t : bench::faultTables())
    for (const auto& k : t.keys) out += t.name + " " + k.name + "\n";
  return out;
}

std::string markdown() {
  std::string out;
  for (const auto& t : bench::faultTables()) {
    out += "`[" + t.name + "]`:\n\n| Key | Value | Default | The fault |\n|---|---|---|---|\n";
    // The cells are not escaped: a bar or a line break in one of these strings would split the
    // row.
    for (const auto& k : t.keys)
      out += "| `" + k.name + "` | `" + k.value + "` | `" + k.fallback + "` | " + k.help + " |\n";
    out += "\n";
  }
  return out;
}

}  // namespace bench_keys
