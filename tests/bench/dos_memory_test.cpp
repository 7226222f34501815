// Conventional memory for bus masters, as the DOS memory services hand it
// out: whole paragraphs rounded up, in address order, never overlapping,
// with free, resize, and the largest free size on a refusal.
#include <gtest/gtest.h>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "tests/bench/install.h"

namespace {

constexpr uint32_t kPool = 0x80000;  // 0x20000..0x9FFFF

struct Block {
  uint16_t segment = 0;
  plat::Handle selector = 0;
  uint32_t base() const { return segment * 16u; }
};

class DosMemory : public testing::Test {
 protected:
  void SetUp() override {
    installBench("");
  }
  static Block alloc(uint32_t bytes) {
    Block b;
    EXPECT_EQ(0, plat::allocDosBuffer(bytes, &b.segment, &b.selector)) << bytes;
    return b;
  }
};

TEST_F(DosMemory, RequestsAreRoundedUpToWholeParagraphs) {
  struct Case {
    uint32_t bytes, given;
  } cases[] = {{1, 16}, {16, 16}, {17, 32}, {0x8FFF, 0x9000}};
  for (const Case& c : cases) {
    const Block first = alloc(c.bytes), next = alloc(1);
    EXPECT_EQ(next.base() - first.base(), c.given) << c.bytes;
    // Every byte given is the program's; the byte after is not.
    plat::pokeByte(first.selector, c.given - 1, 0x5A);
    EXPECT_EXIT(plat::pokeByte(first.selector, c.given, 0), testing::ExitedWithCode(70), "outside the window");
    uint32_t base = 0;
    EXPECT_EQ(0, plat::segmentBase(first.selector, &base));
    EXPECT_EQ(base, first.base());
    EXPECT_EQ(plat::peekByte(plat::kLowMemory, base + c.given - 1), 0x5A);
    EXPECT_EQ(0, plat::freeDosBuffer(first.selector));
    EXPECT_EQ(0, plat::freeDosBuffer(next.selector));
  }
}

TEST_F(DosMemory, BlocksLieInAddressOrderAndAFreedGapIsTakenFirst) {
  const Block a = alloc(0x100), b = alloc(0x200), c = alloc(0x100);
  EXPECT_EQ(a.base(), 0x20000u);
  EXPECT_EQ(b.base(), a.base() + 0x100);
  EXPECT_EQ(c.base(), b.base() + 0x200);
  EXPECT_EQ(0, plat::freeDosBuffer(b.selector));
  const Block small = alloc(0x80), large = alloc(0x190), fits = alloc(0x180);
  EXPECT_EQ(small.base(), b.base());          // first fit: the freed gap
  EXPECT_EQ(large.base(), c.base() + 0x100);  // too large for the rest of it
  EXPECT_EQ(fits.base(), small.base() + 0x80);  // the rest of it exactly
  // No two blocks overlap: each one's bytes stay its own.
  const Block all[] = {a, small, c, large, fits};
  for (int i = 0; i < 5; ++i) plat::pokeByte(all[i].selector, 0, static_cast<uint8_t>(i + 1));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(plat::peekByte(all[i].selector, 0), i + 1);
}

// As on a PC, freeing and allocating again does not clear memory: a block
// given out at the same place holds what its last user left there.
TEST_F(DosMemory, ABlockAllocatedAgainHoldsWhatWasLeftThere) {
  const Block first = alloc(0x100);
  plat::pokeDword(first.selector, 0xFC, 0x12345678);
  EXPECT_EQ(0, plat::freeDosBuffer(first.selector));
  const Block again = alloc(0x100);
  EXPECT_EQ(again.base(), first.base());
  EXPECT_EQ(plat::peekDword(again.selector, 0xFC), 0x12345678u);
}

TEST_F(DosMemory, ARefusalGivesTheLargestFreeSize) {
  uint16_t segment = 0;
  plat::Handle selector = 0;
  uint32_t largest = 0;
  EXPECT_EQ(8, plat::allocDosBuffer(kPool + 1, &segment, &selector, &largest));
  EXPECT_EQ(largest, kPool);
  const Block a = alloc(0x10000), b = alloc(0x30000);
  alloc(0x40000);  // the rest of the pool
  EXPECT_EQ(0, plat::freeDosBuffer(a.selector));
  EXPECT_EQ(8, plat::allocDosBuffer(0x10001, &segment, &selector, &largest));
  EXPECT_EQ(largest, 0x10000u);
  EXPECT_EQ(0, plat::freeDosBuffer(b.selector));  // joins the gap before it
  EXPECT_EQ(8, plat::allocDosBuffer(0x40001, &segment, &selector, &largest));
  EXPECT_EQ(largest, 0x40000u);
  EXPECT_EQ(8, plat::allocDosBuffer(0, &segment, &selector, &largest));
}

TEST_F(DosMemory, ResizeGrowsOnlyIntoTheFreeSpaceBehind) {
  const Block a = alloc(0x100), b = alloc(0x100);
  uint32_t largest = 0;
  EXPECT_EQ(8, plat::resizeDosBuffer(a.selector, 0x101, &largest));
  EXPECT_EQ(largest, 0x100u);
  EXPECT_EQ(0, plat::resizeDosBuffer(a.selector, 0x21));  // shrinks to 0x30
  const Block c = alloc(0xD0);
  EXPECT_EQ(c.base(), a.base() + 0x30);  // into the space given back
  EXPECT_EXIT(plat::peekByte(a.selector, 0x30), testing::ExitedWithCode(70), "outside the window");
  EXPECT_EQ(0, plat::freeDosBuffer(c.selector));
  EXPECT_EQ(0, plat::resizeDosBuffer(b.selector, 0x1000));  // nothing behind the last block
  EXPECT_EQ(0, plat::resizeDosBuffer(a.selector, 0x100));
  plat::pokeByte(b.selector, 0xFFF, 1);
  EXPECT_EQ(8, plat::resizeDosBuffer(b.selector, kPool, &largest));
  EXPECT_EQ(largest, kPool - 0x100);
}

TEST_F(DosMemory, OnlyBlocksAreFreedOrResizedAndOnlyOnce) {
  const Block a = alloc(0x100);
  plat::Handle window = plat::allocHandle();
  EXPECT_EQ(9, plat::freeDosBuffer(window));
  EXPECT_EQ(9, plat::resizeDosBuffer(window, 0x10));
  EXPECT_EQ(0, plat::freeDosBuffer(a.selector));
  EXPECT_EQ(9, plat::freeDosBuffer(a.selector));
  uint32_t base = 0;
  EXPECT_NE(0, plat::segmentBase(a.selector, &base));
}

}  // namespace
