// The table of test kinds: a row added by copying another must still be
// reachable by the reader and the run flow, its record must be released as
// the type it was made, and the documents that list the kinds (the report
// schema, the manual page, the fuzz dictionary) must list exactly the rows
// and the keys they read, the generated ones from the rows alone.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/test_kinds.h"
#include "tools/sndcheck_kinds/kind_docs.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TestKinds, EveryRowIsFoundByItsTypeAndItsSection) {
  std::set<uint32_t> types;
  for (const TestKind& kind : testKinds()) {
    SCOPED_TRACE(kind.section);
    EXPECT_TRUE(types.insert(kind.type).second) << "type shared with an earlier row";
    EXPECT_EQ(testKindOf(kind.type), &kind);
    // An earlier section name inside this one would take its lines.
    EXPECT_EQ(testKindInLine(std::string("  ") + kind.section + " ; comment"), &kind);
    ASSERT_TRUE(kind.newRecord && kind.readKeys && kind.run && kind.release);
  }
  EXPECT_EQ(testKindOf(0x50), nullptr);
  EXPECT_EQ(testKindInLine("[General]"), nullptr);
}

// Under the sanitizers a record released as the wrong type, or a loopback
// record released without its parameters, shows here.
TEST(TestKinds, RecordsCarryTheirTypeAndRunDefaultAndReleaseWhole) {
  for (const TestKind& kind : testKinds()) {
    SCOPED_TRACE(kind.section);
    TestHeader* record = kind.newRecord(kind);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type, kind.type);
    EXPECT_EQ(record->run, kind.runDefault);
    kind.release(record);
  }
}

// Each bit a procedure reports means one thing: a bit named twice would
// list one failure under two meanings.
TEST(TestKinds, ResultBitsAreDistinctAndNamed) {
  for (const TestKind& kind : testKinds()) {
    SCOPED_TRACE(kind.section);
    uint32_t seen = 0;
    for (const ResultBit& bit : kind.resultBits) {
      EXPECT_EQ(bit.mask & (bit.mask - 1), 0u) << bit.meaning << ": not a single bit";
      EXPECT_EQ(seen & bit.mask, 0u) << bit.meaning << ": named twice";
      EXPECT_TRUE(bit.meaning && *bit.meaning);
      seen |= bit.mask;
    }
  }
}

// The report schema's source leaves the test ids and names to the rows.
TEST(TestKinds, ReportSchemaSourceListsNoKind) {
  const nlohmann::json source = nlohmann::json::parse(slurp(REPORT_SCHEMA_SOURCE));
  const nlohmann::json& properties = source.at("definitions").at("sndcheck_test").at("properties");
  EXPECT_EQ(properties.at("test_id").at("enum"), "@SNDCHECK_TEST_IDS@") << REPORT_SCHEMA_SOURCE;
  EXPECT_EQ(properties.at("name").at("enum"), "@SNDCHECK_TEST_NAMES@") << REPORT_SCHEMA_SOURCE;
}

// The report schema, as the build makes it: its test ids and names are the
// rows' types and names, and a per-kind part the schema requires belongs to
// a kind that exists.
TEST(TestKinds, ReportSchemaListsEveryKind) {
  const nlohmann::json schema = nlohmann::json::parse(slurp(REPORT_SCHEMA));
  const nlohmann::json& test = schema.at("definitions").at("sndcheck_test");
  std::set<uint32_t> types, schemaTypes;
  std::set<std::string> names, schemaNames;
  for (const TestKind& kind : testKinds()) {
    types.insert(kind.type);
    names.insert(kind.name);
  }
  for (const auto& id : test.at("properties").at("test_id").at("enum")) schemaTypes.insert(id.get<uint32_t>());
  for (const auto& name : test.at("properties").at("name").at("enum")) schemaNames.insert(name.get<std::string>());
  EXPECT_EQ(types, schemaTypes) << REPORT_SCHEMA << ": sndcheck_test.test_id lists other kinds than test_kinds.cpp";
  EXPECT_EQ(names, schemaNames) << REPORT_SCHEMA << ": sndcheck_test.name lists other kinds than test_kinds.cpp";
  // Rules that speak of a kind by name name only kinds of the table.
  for (const auto& rule : test.at("allOf")) {
    const nlohmann::json name = rule.value(nlohmann::json::json_pointer("/if/properties/name"), nlohmann::json::object());
    if (name.contains("const")) {
      EXPECT_TRUE(names.count(name.at("const").get<std::string>())) << name;
    }
    if (name.contains("enum")) {
      for (const auto& n : name.at("enum")) EXPECT_TRUE(names.count(n.get<std::string>())) << n;
    }
  }
}

// The manual page's source leaves the test sections to the rows: an entry
// written there by hand would be listed twice, or drift.
TEST(TestKinds, ManualPageSourceListsNoSection) {
  const std::string source = slurp(SNDCHECK_PAGE_SOURCE);
  ASSERT_NE(source.find(".Ss Test sections"), std::string::npos) << SNDCHECK_PAGE_SOURCE;
  for (const TestKind& kind : testKinds()) {
    const std::string section = std::string(kind.section).substr(1, std::string(kind.section).size() - 2);
    EXPECT_EQ(source.find(".It Bq " + section + "\n"), std::string::npos)
        << SNDCHECK_PAGE_SOURCE << ": describes [" << section << "] by hand";
  }
}

// The manual page, as the build makes it, has one entry per test section, in
// the table's order, and says RUN's default where it is not 0.
TEST(TestKinds, ManualPageDescribesEverySection) {
  const std::string page = slurp(SNDCHECK_PAGE);
  const size_t from = page.find(".Ss Test sections"), to = page.find(".El", from);
  ASSERT_NE(from, std::string::npos) << SNDCHECK_PAGE << ": no Test sections";
  const std::string sections = page.substr(from, to - from);
  size_t entries = 0;
  for (size_t at = sections.find(".It Bq "); at != std::string::npos; at = sections.find(".It Bq ", at + 1)) ++entries;
  EXPECT_EQ(entries, testKinds().size()) << SNDCHECK_PAGE << ": another number of test sections than test_kinds.cpp";
  size_t last = 0;
  for (const TestKind& kind : testKinds()) {
    const std::string section = std::string(kind.section).substr(1, std::string(kind.section).size() - 2);
    const size_t at = sections.find(".It Bq " + section + "\n");
    EXPECT_NE(at, std::string::npos) << SNDCHECK_PAGE << ": no entry for [" << section << "]";
    if (at == std::string::npos) continue;
    EXPECT_GT(at, last) << SNDCHECK_PAGE << ": [" << section << "] out of the table's order";
    last = at;
    const size_t next = sections.find(".It ", at + 1);
    const std::string entry = sections.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const bool saysDefault = entry.find(".Cm RUN\ndefault ") != std::string::npos;
    EXPECT_EQ(saysDefault, kind.runDefault != 0) << SNDCHECK_PAGE << ": [" << section << "]";
    if (saysDefault) {
      EXPECT_NE(entry.find(".Cm RUN\ndefault " + std::to_string(kind.runDefault)), std::string::npos)
          << SNDCHECK_PAGE << ": [" << section << "] gives another RUN default";
    }
  }
}

// The manual page's test sections name every key a section reads.
TEST(TestKinds, ManualPageNamesEveryKey) {
  const std::string page = slurp(SNDCHECK_PAGE);
  const size_t from = page.find(".Ss Test sections"), to = page.find(".El", from);
  ASSERT_NE(from, std::string::npos);
  const std::string sections = page.substr(from, to - from);
  for (const TestKind& kind : testKinds())
    for (const std::string& key : keysRead(kind)) {
      const bool named = sections.find(".Cm " + key + "\n") != std::string::npos ||
                         sections.find(".Cm " + key + " ") != std::string::npos;
      EXPECT_TRUE(named) << SNDCHECK_PAGE << ": " << kind.section << " reads " << key << ", which the page does not name";
    }
}

// The entries of a fuzz dictionary, without their quotes.
std::set<std::string> dictionaryEntries(const std::string& text) {
  std::set<std::string> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') entries.insert(line.substr(1, line.size() - 2));
  return entries;
}

// The initialisation file's fuzz dictionary, as the fuzz build makes it,
// holds every section name and key; the hand-kept part names none of them
// (a kind's entries come from its row alone).
TEST(TestKinds, FuzzDictionaryHoldsEverySectionAndKey) {
  const std::string rest = slurp(INI_FUZZ_DICT);
  const std::set<std::string> handKept = dictionaryEntries(rest);
  const std::set<std::string> entries = dictionaryEntries(sndcheck_kinds::dictionary(rest));
  EXPECT_TRUE(handKept.count("[General]")) << INI_FUZZ_DICT << ": lost its own entries";
  for (const std::string& entry : handKept) EXPECT_TRUE(entries.count(entry)) << entry << " dropped";
  for (const TestKind& kind : testKinds()) {
    EXPECT_TRUE(entries.count(kind.section)) << "no " << kind.section;
    EXPECT_FALSE(handKept.count(kind.section)) << INI_FUZZ_DICT << ": lists " << kind.section << " by hand";
    for (std::string key : keysRead(kind)) {
      key += '=';
      EXPECT_TRUE(entries.count(key)) << "no " << key << " (" << kind.section << ")";
      EXPECT_FALSE(handKept.count(key)) << INI_FUZZ_DICT << ": lists " << key << " (" << kind.section << ") by hand";
    }
  }
}

}  // namespace
