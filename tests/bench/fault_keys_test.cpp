// The fault keys the devices declare: the bench-file reader takes each one
// as its row says (and no other), and the documents made from the rows (the
// fuzz dictionary, the all-faults seed) hold every one while the hand-kept
// dictionary and all-keys seed hold none.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "bench/config/bench_config.h"
#include "tools/bench_keys/fault_docs.h"

namespace {

// The refusal of a bench file, or "" when it is read.
std::string refusal(const std::string& text) {
  std::string error;
  return bench::parseBenchText(text, "f.toml", error) ? "" : error;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The key's table opened in a bench file of its own.
std::string tableText(const bench::FaultTable& t) { return t.owner + "\n[" + t.name + "]\n"; }

// The path of a key in the messages: "board[0].faults.x", "audio.faults.x".
std::string keyPath(const bench::FaultTable& t, const std::string& key) {
  return (t.owner == "[[board]]" ? "board[0].faults." : t.name + ".") + key;
}

TEST(FaultKeys, EachTableDeclaresNamedKeysWithHelpAndAnExample) {
  const auto tables = bench::faultTables();
  ASSERT_EQ(tables.size(), 2u);
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    EXPECT_GT(t.keys.size(), 5u);
    std::set<std::string> names;
    for (const auto& k : t.keys) {
      EXPECT_TRUE(names.insert(k.name).second) << k.name << " declared twice";
      EXPECT_FALSE(k.help.empty()) << k.name;
      EXPECT_FALSE(k.value.empty()) << k.name;
      EXPECT_FALSE(k.example.empty()) << k.name;
      EXPECT_NE(k.example, k.fallback) << k.name;
    }
  }
}

TEST(FaultKeys, TheReaderTakesEachKeysExample) {
  for (const auto& t : bench::faultTables())
    for (const auto& k : t.keys)
      EXPECT_EQ(refusal(tableText(t) + k.name + " = " + k.example + "\n"), "") << t.name << "." << k.name;
}

TEST(FaultKeys, TheReaderHoldsAFlagOrIntegerToItsRow) {
  for (const auto& t : bench::faultTables()) {
    for (const auto& k : t.keys) {
      const std::string at = "f.toml: key '" + keyPath(t, k.name) + "': ";
      if (k.value == "true") {
        EXPECT_EQ(refusal(tableText(t) + k.name + " = 1\n"), at + "expected true or false");
      } else if (const size_t dots = k.value.find(".."); dots != std::string::npos && k.value[0] != '[') {
        const long long lo = std::stoll(k.value.substr(0, dots)), hi = std::stoll(k.value.substr(dots + 2));
        for (long long v : {lo - 1, hi + 1})
          EXPECT_EQ(refusal(tableText(t) + k.name + " = " + std::to_string(v) + "\n"),
                    at + "value " + std::to_string(v) + " out of range " + k.value);
        EXPECT_EQ(refusal(tableText(t) + k.name + " = " + std::to_string(lo) + "\n"), "");
        EXPECT_EQ(refusal(tableText(t) + k.name + " = true\n"), at + "expected an integer");
      }
    }
  }
}

TEST(FaultKeys, AKeyNoDeviceDeclaresIsUnknown) {
  for (const auto& t : bench::faultTables())
    EXPECT_EQ(refusal(tableText(t) + "no_such_fault = true\n"),
              "f.toml: key '" + keyPath(t, "no_such_fault") + "': unknown key");
}

TEST(FaultKeys, TheSeedSetsEveryKeyAndIsRead) {
  const std::string seed = bench_keys::allFaultsSeed();
  EXPECT_EQ(refusal(seed), "");
  for (const auto& t : bench::faultTables())
    for (const auto& k : t.keys) EXPECT_NE(seed.find("\n" + k.name + " = "), std::string::npos) << k.name;
}

TEST(FaultKeys, OnlyTheMadeDictionaryAndSeedNameTheFaultKeys) {
  const std::string fuzz = std::string(BENCH_FILES) + "/../../fuzz/";
  const std::string rest = fileText(fuzz + "dict/bench_file.dict"), allKeys = fileText(fuzz + "corpus/bench_file/all_keys.toml");
  ASSERT_NE(rest.find("\"mechanisms\""), std::string::npos);
  ASSERT_NE(allKeys.find("mechanisms"), std::string::npos);
  const std::string made = bench_keys::dictionary(rest);
  for (const auto& t : bench::faultTables()) {
    EXPECT_NE(made.find("\"[" + t.name + "]\"\n"), std::string::npos) << t.name;
    EXPECT_EQ(allKeys.find("[" + t.name + "]"), std::string::npos) << t.name;
    for (const auto& k : t.keys) {
      EXPECT_NE(made.find("\"" + k.name + "\"\n"), std::string::npos) << k.name;
      EXPECT_EQ(rest.find("\"" + k.name + "\""), std::string::npos) << k.name << " is kept by hand in the dictionary";
      EXPECT_EQ(allKeys.find(k.name), std::string::npos) << k.name << " is kept by hand in all_keys.toml";
    }
  }
  // A table's own keys and the names a fault takes.
  for (const char* word : {"\"after_ms\"", "\"offset\"", "\"unit\"", "\"\\\"stuck-bit\\\"\"", "\"\\\"image-dump\\\"\""})
    EXPECT_NE(made.find(std::string(word) + "\n"), std::string::npos) << word;
}

}  // namespace
