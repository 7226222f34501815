// The table of test kinds: a row added by copying another must still be
// reachable by the reader and the run flow, and its record must be released
// as the type it was made.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sndcheck/run/test_kinds.h"

namespace {

TEST(TestKinds, EveryRowIsFoundByItsTypeAndItsSection) {
  std::set<uint32_t> types;
  for (const TestKind& kind : testKinds()) {
    SCOPED_TRACE(kind.section);
    EXPECT_TRUE(types.insert(kind.type).second) << "type shared with an earlier row";
    EXPECT_EQ(testKindOf(kind.type), &kind);
    // An earlier section name inside this one would take its lines.
    EXPECT_EQ(testKindInLine(std::string("  ") + kind.section + " ; comment"), &kind);
    ASSERT_TRUE(kind.newRecord && kind.readKeys && kind.run && kind.release && kind.describe);
  }
  EXPECT_EQ(testKindOf(0x50), nullptr);
  EXPECT_EQ(testKindInLine("[General]"), nullptr);
}

// Under the sanitizers a record released as the wrong type, or a loopback
// record released without its parameters, shows here.
TEST(TestKinds, RecordsCarryTheirTypeAndReleaseWhole) {
  for (const TestKind& kind : testKinds()) {
    SCOPED_TRACE(kind.section);
    TestHeader* record = kind.newRecord(kind);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type, kind.type);
    kind.release(record);
  }
}

}  // namespace
