// The frame-buffer memory test and the palette test.
#include <gtest/gtest.h>

#include <set>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/diag/luttest.h"
#include "vidcheck/diag/memtest.h"

namespace {

using LutTest = vt::BenchTest;
using MemTest = vt::BenchTest;

using vt::boardBench;

TEST(Generator, FixedStartAndSteps) {
  resetVidcheck();
  // a = x << 1; y = a + (y >> 1); x = a ^ y, from 0x2545F491 / 0x9E3779B9.
  EXPECT_EQ(0xD32C4CDCu, nextRandom());
  EXPECT_EQ(0x5574F50Fu, nextRandom());
  resetVidcheck();
  EXPECT_EQ(0xD32C4CDCu, nextRandom());
}

TEST_F(MemTest, FillAndCheckPairElementByElement) {
  struct Case {
    char type;
    uint32_t width;
  };
  for (const Case c : {Case{'l', 4}, Case{'w', 2}, Case{'b', 1}}) {
    discover(boardBench("device_id = 0x0C41\nmemory_mb = 2"));
    const uint32_t x = rndX, y = rndY;
    fillRndVram(currentBoard->fbWindow, 4096, c.type, 1);
    rndX = x, rndY = y;
    EXPECT_EQ(0u, verRndVram(currentBoard->fbWindow, 4096, c.type, 1, 0xFFFFFFFF)) << c.type;
    // The first element holds the complement of the first step's value.
    rndX = x, rndY = y;
    const uint32_t first = ~nextRandom();
    const uint32_t mask = c.width == 4 ? 0xFFFFFFFF : c.width == 2 ? 0xFFFF : 0xFF;
    EXPECT_EQ(first & mask, rdD(currentBoard->fbWindow, 0) & mask) << c.type;
  }
}

TEST_F(MemTest, MismatchesFoundOneByOneAndTheCheckRunsOn) {
  // Two dwords forced to all zeros and all ones: the pattern disagrees there.
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 2",
                     "fb_stuck = [{ offset = 0x100, mask = 0xFFFFFFFF, value = 0 },"
                     " { offset = 0x200, mask = 0xFFFFFFFF, value = 0xFFFFFFFF }]"));
  const uint32_t x = rndX, y = rndY;
  fillRndVram(currentBoard->fbWindow, 0x400, 'l', 0);
  rndX = x, rndY = y;
  std::vector<std::pair<int, uint32_t>> stops;
  uint32_t position = 0;
  for (int guard = 0; guard < 8 && position < 0x400; ++guard) {
    nextRandom();
    const int mismatch = verRndV(currentBoard->fbWindow, &position, 0x400, 'l', 0, 0xFFFFFFFF);
    stops.push_back({mismatch, position});
    position += 4;
  }
  EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{1, 0x100}, {1, 0x200}, {0, 0x3FC}}), stops);
  rndX = x, rndY = y;
  EXPECT_EQ(0xFFu, verRndVram(currentBoard->fbWindow, 0x400, 'l', 0, 0xFFFFFFFF));
  // Masked to the bits that are not stuck... none here: a byte check of the
  // first 0x100 bytes still passes.
}

// Plain memory, checked a block of dwords at a time: a wrong dword at a
// block's edge stops the walk there, with the generator and the failure
// record where an element by element walk leaves them.
// (Nine blocks and a part: the first eight are checked four side by side.)
TEST_F(MemTest, MismatchesAtBlockEdgesFoundWhereTheyAre) {
  constexpr uint32_t kSize = 0x9100;
  for (const uint32_t wrong : {0u, 0xFFCu, 0x1000u, 0x1FFCu, 0x4000u, 0x5FFCu, 0x7FFCu, 0x8000u, kSize - 4}) {
    discover(boardBench("device_id = 0x0C41\nmemory_mb = 2"));
    const uint32_t x = rndX, y = rndY;
    fillRndVram(currentBoard->fbWindow, kSize, 'l', 0);
    wrD(currentBoard->fbWindow, wrong, ~rdD(currentBoard->fbWindow, wrong));
    rndX = x, rndY = y;
    uint32_t position = 0, generator = 0;
    for (uint32_t i = 0; i <= wrong / 4; ++i) generator = nextRandom();
    rndX = x, rndY = y;
    nextRandom();
    memFailure = {};
    EXPECT_EQ(1, verRndV(currentBoard->fbWindow, &position, kSize, 'l', 0, 0xFFFFFFFF)) << wrong;
    EXPECT_EQ(wrong, position);
    EXPECT_EQ(generator, rndX) << wrong;
    EXPECT_EQ(wrong, memFailure.offset);
    EXPECT_EQ(4u, memFailure.width);
    EXPECT_EQ(generator, memFailure.written);
    EXPECT_EQ(~generator, memFailure.read);
    // On from the next element: the walk ends at the last one.
    position += 4;
    nextRandom();
    EXPECT_EQ(wrong == kSize - 4 ? 1 : 0, verRndV(currentBoard->fbWindow, &position, kSize, 'l', 0, 0xFFFFFFFF));
    EXPECT_EQ(wrong == kSize - 4 ? kSize : kSize - 4, position) << wrong;
  }
}

// Every dword fill writes the sequence element by element, whether its
// values are worked out one after the other (the first fill) or four blocks
// side by side from what the first one noted; the generator ends on the
// last element either way.
TEST_F(MemTest, EveryFillWritesTheSequenceInOrder) {
  constexpr uint32_t kSize = 0x9100;
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 2"));
  const uint32_t x = rndX, y = rndY;
  std::vector<uint32_t> sequence;
  for (uint32_t i = 0; i < kSize / 4; ++i) sequence.push_back(nextRandom());
  const uint32_t endX = rndX, endY = rndY;
  for (const int complement : {0, 1, 1, 0}) {
    SCOPED_TRACE(complement);
    rndX = x, rndY = y;
    fillRndVram(currentBoard->fbWindow, kSize, 'l', complement);
    EXPECT_EQ(endX, rndX);
    EXPECT_EQ(endY, rndY);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kSize / 4; ++i)
      wrong += rdD(currentBoard->fbWindow, 4 * i) != (complement ? ~sequence[i] : sequence[i]);
    EXPECT_EQ(0u, wrong);
  }
}

TEST_F(MemTest, StuckBitFailsTheTest) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 2",
                     "fb_stuck = [{ offset = 0x123454, mask = 0xFFFFFFFF, value = 0x5A5A5A5A }]"));
  EXPECT_NE(0, memIntTest());
}

TEST_F(MemTest, HealthyBoardPasses) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 2"));
  EXPECT_EQ(0, memIntTest());
}

// The offsets of the bank pass: the byte writes the test makes.
std::set<uint32_t> bankStarts(vt::BenchTest& b, uint8_t interleave) {
  std::set<uint32_t> starts;
  const uint32_t fb = currentBoard->fbPhys;
  b.machine().observeMemory([&](bool write, uint32_t address, int width, uint32_t) {
    if (write && width == 1) starts.insert((address - fb) & ~0x7FFu);
  });
  currentBoard->interleave = interleave;
  memIntTest();
  b.machine().observeMemory(nullptr);
  return starts;
}

TEST_F(MemTest, BankPassOffsets) {
  struct Case {
    uint8_t interleave;
    std::set<uint32_t> starts;
    const char* message;
  };
  const Case cases[] = {
      {1, {0, 4 * MB}, ""},
      {0, {0, 2 * MB, 4 * MB, 6 * MB}, ""},
      // Decided: an interleave of neither kind skips the bank pass.
      {2, {}, "memIntTest(): invalid interleave value (2)\n"},
  };
  for (const Case& c : cases) {
    discover(boardBench("device_id = 0x0C41\nmemory_mb = 8"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.starts, bankStarts(*this, c.interleave));
    EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
  }
}

TEST_F(LutTest, PassesAndFailsOnAStuckBit) {
  struct Case {
    const char* faults;
    int result;
  };
  for (const Case c : {Case{"", 0}, Case{"palette_stuck_bit = 0", 1}, Case{"palette_stuck_bit = 23", 1}}) {
    discover(boardBench("device_id = 0x0C41", c.faults));
    EXPECT_EQ(c.result, lutTest()) << c.faults;
  }
}

TEST_F(LutTest, WalkingOneThenWalkingZero) {
  discover(boardBench("device_id = 0x0C41"));
  record();
  lutTest();
  std::vector<uint32_t> data;
  for (const auto& w : writes("dacdirect"))
    if (w.index == 0x3C01) data.push_back(w.value);
  ASSERT_EQ(0u, data.size() % 3);
  std::vector<uint32_t> colours;
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t v = data[i] | data[i + 1] << 8 | data[i + 2] << 16;
    if (colours.empty() || colours.back() != v) colours.push_back(v);
  }
  ASSERT_EQ(48u, colours.size());
  EXPECT_EQ(1u, colours[0]);
  EXPECT_EQ(0x800000u, colours[23]);
  EXPECT_EQ(0xFFFFFEu, colours[24]);
  EXPECT_EQ(0xFFFFFDu, colours[25]);
  EXPECT_EQ(0xFFFFFBu, colours[26]);
  EXPECT_EQ(0x7FFFFFu, colours[47]);
  // Every colour goes into all 256 entries and then into each entry alone.
  EXPECT_EQ(48u * 512 * 3, data.size());
}


// After a failed test the map counts every wrong element of both dword
// passes and the bank pass, and names the data lines: the byte within the
// aligned 8 bytes x 8 + the bit.
TEST_F(MemTest, MapCountsEveryWrongElementAndNamesItsDataLines) {
  struct Case {
    const char* faults;
    uint32_t errors, first, last;
    uint64_t lines;
  };
  const Case cases[] = {
      // Stuck at 0: one of the two passes writes a 1 there, exactly one fails.
      {"fb_stuck = [{ offset = 0x123454, mask = 0x00000001, value = 0 }]", 1, 0x123454, 0x123454, 1ull << 32},
      // A whole byte stuck at 0x5A in two dwords far apart, one in each half of the bus.
      {"fb_stuck = [{ offset = 0x10000, mask = 0x0000FF00, value = 0x00005A00 },"
       " { offset = 0x1F0004, mask = 0xFF000000, value = 0x5A000000 }]",
       4, 0x10000, 0x1F0004, 0xFFull << 8 | 0xFFull << 56},
  };
  for (const Case& c : cases) {
    discover(boardBench("device_id = 0x0C41\nmemory_mb = 2", c.faults));
    ASSERT_NE(0, memIntTest()) << c.faults;
    const uint32_t x = rndX, y = rndY;
    mapMemoryFaults();
    EXPECT_EQ(x, rndX);  // the generator ends as it began
    EXPECT_EQ(y, rndY);
    EXPECT_TRUE(memoryMap.mapped);
    EXPECT_EQ(c.errors, memoryMap.errors) << c.faults;
    EXPECT_EQ(c.first, memoryMap.firstOffset) << c.faults;
    EXPECT_EQ(c.last, memoryMap.lastOffset) << c.faults;
    EXPECT_EQ(c.lines, memoryMap.failingLines) << c.faults;
  }
}

TEST_F(MemTest, MapOfAHealthyBoardIsEmpty) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 2"));
  ASSERT_EQ(0, memIntTest());
  mapMemoryFaults();
  EXPECT_EQ(0u, memoryMap.errors);
  EXPECT_EQ(0u, memoryMap.failingLines);
}

}  // namespace
