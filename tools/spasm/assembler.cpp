#include "tools/spasm/assembler.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>

#include "bench/devices/audio/sp_isa.h"

namespace spasm {

namespace {

namespace isa = bench::sp;

struct Failure {
  std::string reason;
};

struct Segment {
  const char* name;
  uint32_t imageStart;  // first word in the image
  uint32_t words;
  uint32_t labelBase;   // what a label at word 0 stands for
};

constexpr Segment kSegments[3] = {
    {"data0", 0, isa::kData0Words, isa::kData0Base},
    {"data1", isa::kData0Words, isa::kData1Words, isa::kData1Base},
    {"program", isa::kData0Words + isa::kData1Words, isa::kProgramWords, 0},
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isSymbolStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool isSymbolChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

std::vector<std::string> splitOperands(const std::string& text) {
  std::vector<std::string> out;
  if (trim(text).empty()) return out;
  std::string part;
  for (char c : text) {
    if (c == ',') {
      out.push_back(trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  out.push_back(trim(part));
  return out;
}

class Assembler {
 public:
  explicit Assembler(const std::string& source) {
    std::stringstream in(source);
    for (std::string l; std::getline(in, l);) lines_.push_back(l);
  }

  std::optional<std::vector<uint32_t>> run(std::string& error) {
    for (pass_ = 1; pass_ <= 2; ++pass_) {
      image_.assign(kImageWords, 0);
      segment_ = 2;
      for (uint32_t& c : cursor_) c = 0;
      for (lineNo_ = 1; lineNo_ <= static_cast<int>(lines_.size()); ++lineNo_) {
        try {
          statement(lines_[lineNo_ - 1]);
        } catch (const Failure& f) {
          error = "line " + std::to_string(lineNo_) + ": " + f.reason;
          return std::nullopt;
        }
      }
    }
    return image_;
  }

 private:
  void statement(std::string text) {
    if (size_t c = text.find(';'); c != std::string::npos) text.resize(c);
    text = trim(text);
    if (size_t colon = text.find(':'); colon != std::string::npos && labelName(trim(text.substr(0, colon)))) {
      define(trim(text.substr(0, colon)), kSegments[segment_].labelBase + cursor_[segment_], true);
      text = trim(text.substr(colon + 1));
    }
    if (text.empty()) return;
    size_t space = text.find_first_of(" \t");
    std::string word = lower(text.substr(0, space));
    std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    if (word[0] == '.') directive(word, splitOperands(rest));
    else instruction(word, splitOperands(rest));
  }

  static bool labelName(const std::string& s) {
    if (s.empty() || !isSymbolStart(s[0]) || s[0] == '.') return false;
    for (char c : s)
      if (!isSymbolChar(c)) return false;
    return true;
  }

  void define(const std::string& name, int64_t value, bool label) {
    if (isRegister(name)) throw Failure{"'" + name + "' is a register name"};
    auto [it, fresh] = symbols_.emplace(name, value);
    if (pass_ == 1 && !fresh) throw Failure{"'" + name + "' is defined twice"};
    if (pass_ == 2 && it->second != value && !label) throw Failure{"'" + name + "' changes its value"};
    it->second = value;
  }

  void directive(const std::string& d, const std::vector<std::string>& ops) {
    auto count = [&](size_t n) {
      if (ops.size() != n) throw Failure{d + " takes " + std::to_string(n) + " operand(s)"};
    };
    if (d == ".data0" || d == ".data1" || d == ".program") {
      count(0);
      segment_ = d == ".data0" ? 0 : d == ".data1" ? 1 : 2;
    } else if (d == ".org") {
      count(1);
      int64_t offset = value(ops[0], true);
      if (offset < 0 || offset % 4) throw Failure{".org needs a byte offset that is a multiple of 4"};
      if (offset / 4 > kSegments[segment_].words)
        throw Failure{".org beyond the end of segment " + std::string(kSegments[segment_].name)};
      cursor_[segment_] = static_cast<uint32_t>(offset / 4);
    } else if (d == ".word") {
      if (ops.empty()) throw Failure{".word needs at least one value"};
      for (const std::string& o : ops) {
        int64_t v = value(o, false);
        if (v < INT32_MIN || v > UINT32_MAX) throw Failure{"'" + o + "' does not fit in a word"};
        emit(static_cast<uint32_t>(v));
      }
    } else if (d == ".space") {
      count(1);
      int64_t n = value(ops[0], true);
      if (n < 0) throw Failure{".space needs a count of 0 or more"};
      for (int64_t i = 0; i < n; ++i) emit(0);
    } else if (d == ".sine") {
      count(2);
      int64_t n = value(ops[0], true), amplitude = value(ops[1], true);
      if (n < 1) throw Failure{".sine needs at least one word"};
      if (amplitude < 0 || amplitude > INT32_MAX) throw Failure{".sine amplitude out of range"};
      for (int64_t i = 0; i < n; ++i) {
        double v = std::round(static_cast<double>(amplitude) * std::sin(2 * std::numbers::pi * i / n));
        emit(static_cast<uint32_t>(static_cast<int32_t>(v)));
      }
    } else if (d == ".equ") {
      count(2);
      if (!labelName(ops[0])) throw Failure{"'" + ops[0] + "' is not a symbol name"};
      define(ops[0], value(ops[1], true), false);
    } else {
      throw Failure{"unknown directive '" + d + "'"};
    }
  }

  void instruction(const std::string& mnemonic, const std::vector<std::string>& ops) {
    const isa::OpInfo* info = nullptr;
    for (const isa::OpInfo& o : isa::kOps)
      if (mnemonic == o.mnemonic) info = &o;
    if (!info) throw Failure{"unknown instruction '" + mnemonic + "'"};
    if (segment_ != 2) throw Failure{"instructions belong in the .program segment"};
    auto count = [&](size_t n) {
      if (ops.size() != n) throw Failure{mnemonic + " takes " + std::to_string(n) + " operand(s)"};
    };
    uint32_t word = 0;
    switch (info->form) {
      case isa::Form::kNone: count(0); word = isa::encode(info->op, 0, 0, 0); break;
      case isa::Form::kRegs:
        count(3);
        word = isa::encode(info->op, reg(ops[0]), reg(ops[1]), reg(ops[2]));
        break;
      case isa::Form::kImm: {
        count(3);
        int64_t v = value(ops[2], false);
        bool shift = info->op == isa::kShli || info->op == isa::kShri || info->op == isa::kSari;
        word = isa::encodeImm(info->op, reg(ops[0]), reg(ops[1]),
                              shift ? ranged(v, 0, 31, ops[2]) : immediate(v, info->signedImmediate, ops[2]));
        break;
      }
      case isa::Form::kMemory: {
        count(2);
        auto [base, offset] = memoryOperand(ops[1]);
        word = isa::encodeImm(info->op, reg(ops[0]), base, immediate(offset, true, ops[1]));
        break;
      }
      case isa::Form::kBranch:
        count(3);
        word = isa::encodeImm(info->op, reg(ops[0]), reg(ops[1]), target(ops[2]));
        break;
      case isa::Form::kJump: count(1); word = isa::encodeImm(info->op, 0, 0, target(ops[0])); break;
      case isa::Form::kIn:
        count(2);
        word = isa::encodeImm(info->op, reg(ops[0]), 0, immediate(value(ops[1], false), false, ops[1]));
        break;
      case isa::Form::kOut:
        count(2);
        word = isa::encodeImm(info->op, reg(ops[1]), 0, immediate(value(ops[0], false), false, ops[0]));
        break;
    }
    emit(word);
  }

  void emit(uint32_t word) {
    const Segment& s = kSegments[segment_];
    if (cursor_[segment_] >= s.words)
      throw Failure{"segment " + std::string(s.name) + " is full (" + std::to_string(s.words) + " words)"};
    image_[s.imageStart + cursor_[segment_]++] = word;
  }

  static bool isRegister(const std::string& s) {
    std::string l = lower(s);
    if (l.size() < 2 || l.size() > 3 || l[0] != 'r') return false;
    for (size_t i = 1; i < l.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return false;
    return std::stoi(l.substr(1)) < isa::kRegisters;
  }

  static int reg(const std::string& s) {
    if (!isRegister(s)) throw Failure{"'" + s + "' is not a register (r0..r15)"};
    return std::stoi(lower(s).substr(1));
  }

  // [ra + offset], [ra - offset], [ra], [offset].
  std::pair<int, int64_t> memoryOperand(const std::string& s) {
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') throw Failure{"'" + s + "' is not a memory operand [ra + offset]"};
    std::string inner = trim(s.substr(1, s.size() - 2));
    size_t end = 0;
    while (end < inner.size() && isSymbolChar(inner[end])) ++end;
    if (!isRegister(inner.substr(0, end))) return {0, value(inner, false)};
    int base = reg(inner.substr(0, end));
    std::string rest = trim(inner.substr(end));
    if (rest.empty()) return {base, 0};
    if (rest[0] != '+' && rest[0] != '-') throw Failure{"'" + s + "' is not a memory operand [ra + offset]"};
    return {base, value("0" + rest, false)};
  }

  uint32_t target(const std::string& s) {
    int64_t v = value(s, false);
    return static_cast<uint32_t>(ranged(v, 0, isa::kProgramWords - 1, s));
  }

  // In the first pass a value may still lack a forward label: checked in the second.
  uint32_t ranged(int64_t v, int64_t lo, int64_t hi, const std::string& text) const {
    if ((v < lo || v > hi) && pass_ == 2)
      throw Failure{"'" + text + "' = " + std::to_string(v) + " is out of range " + std::to_string(lo) + ".." +
                    std::to_string(hi)};
    return static_cast<uint32_t>(v);
  }

  uint32_t immediate(int64_t v, bool isSigned, const std::string& text) const {
    if (isSigned) return ranged(v, isa::kImmMin, isa::kImmMax, text) & isa::kImmMask;
    return ranged(v, 0, isa::kImmMask, text);
  }

  // Sums and differences of numbers and symbols. In the first pass a symbol
  // not defined yet counts as 0 unless `known` demands it (sizes, places).
  int64_t value(const std::string& text, bool known) {
    std::string s = trim(text);
    if (s.empty()) throw Failure{"a value is missing"};
    int64_t total = 0;
    size_t i = 0;
    int sign = 1;
    bool expectTerm = true;
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (expectTerm && (c == '-' || c == '+')) {
        if (c == '-') sign = -sign;
        ++i;
      } else if (expectTerm && std::isdigit(static_cast<unsigned char>(c))) {
        size_t end = i;
        while (end < s.size() && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
        total = sum(total, sign, number(s.substr(i, end - i)), s);
        i = end;
        expectTerm = false;
      } else if (expectTerm && isSymbolStart(c)) {
        size_t end = i;
        while (end < s.size() && isSymbolChar(s[end])) ++end;
        total = sum(total, sign, symbol(s.substr(i, end - i), known), s);
        i = end;
        expectTerm = false;
      } else if (!expectTerm && (c == '+' || c == '-')) {
        sign = c == '-' ? -1 : 1;
        expectTerm = true;
        ++i;
      } else {
        throw Failure{"cannot read the value '" + s + "'"};
      }
    }
    if (expectTerm) throw Failure{"the value '" + s + "' is incomplete"};
    return total;
  }

  // total + sign * term, refused when it leaves the 64 bits of a value.
  static int64_t sum(int64_t total, int sign, int64_t term, const std::string& text) {
    int64_t signedTerm = 0, result = 0;
    if (__builtin_mul_overflow(term, sign, &signedTerm) || __builtin_add_overflow(total, signedTerm, &result))
      throw Failure{"the value '" + text + "' does not fit in 64 bits"};
    return result;
  }

  static int64_t number(const std::string& s) {
    size_t used = 0;
    int64_t v = 0;
    try {
      v = std::stoll(s, &used, 0);
    } catch (...) {
      used = 0;
    }
    if (used != s.size()) throw Failure{"'" + s + "' is not a number"};
    return v;
  }

  int64_t symbol(const std::string& name, bool known) {
    if (isRegister(name)) throw Failure{"register '" + name + "' where a value belongs"};
    auto it = symbols_.find(name);
    if (it != symbols_.end()) return it->second;
    if (pass_ == 1 && !known) return 0;
    throw Failure{"'" + name + "' is not defined" + (known ? " before this line" : "")};
  }

  std::vector<std::string> lines_;
  std::map<std::string, int64_t> symbols_;
  std::vector<uint32_t> image_;
  uint32_t cursor_[3] = {};
  int segment_ = 2, pass_ = 1, lineNo_ = 0;
};

}  // namespace

std::optional<std::vector<uint32_t>> assemble(const std::string& source, std::string& error) {
  return Assembler(source).run(error);
}

std::string imageSource(const std::vector<uint32_t>& image, const std::string& symbol, const std::string& from) {
  std::string out = "// Generated by spasm from " + from + ": the signal processor's image. Do not edit.\n";
  out += "#include <cstdint>\n\n";
  const std::string decl = "const uint32_t " + symbol + "[" + std::to_string(image.size()) + "]";
  out += "extern " + decl + ";\n" + decl + " = {\n";
  char word[16];
  for (size_t i = 0; i < image.size(); ++i) {
    std::snprintf(word, sizeof word, "0x%08X,", image[i]);
    out += (i % 8 == 0 ? "    " : " ") + std::string(word) + (i % 8 == 7 || i + 1 == image.size() ? "\n" : "");
  }
  return out + "};\n";
}

}  // namespace spasm
