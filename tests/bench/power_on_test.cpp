// A power-on reset of the bench's shared parts: the clock starts again at 0
// with nothing pending, and zeroed memory reads as zeros again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "bench/core/clock.h"
#include "bench/core/zeroed_memory.h"
#include "bench/devices/low_memory.h"

namespace {

TEST(PowerOn, ClockStartsAgainWithNothingPendingAndOldIdsNameNoNewEvent) {
  bench::Clock c;
  int ran = 0;
  const bench::EventId old = c.schedule(5000, [&] { ran += 1; });
  c.schedule(7000, [&] { ran += 10; });
  c.advance(1000);
  c.setHorizon(9000);
  c.powerOn();
  EXPECT_EQ(c.ns(), 0u);
  EXPECT_EQ(c.nextDue(), bench::Clock::kNever);
  EXPECT_EQ(c.horizon(), bench::Clock::kNever);
  EXPECT_FALSE(c.pending(old));
  // A device that kept the old id and cancels it leaves a new event alone.
  const bench::EventId fresh = c.schedule(100, [&] { ran += 100; });
  EXPECT_NE(fresh, old);
  c.cancel(old);
  c.advance(10000);
  EXPECT_EQ(ran, 100);  // the events from before the reset never run
  EXPECT_EQ(c.ns(), 10000u);
}

TEST(PowerOn, ZeroedMemoryReadsAsZerosAgainWhereverItWasWritten) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bench::ZeroedMemory m(3 * page + 17);  // a size that ends inside a page
  const std::vector<size_t> written = {0, page - 1, page, 2 * page + 5, 3 * page + 16};
  for (size_t at : written) m.data()[at] = 0xA5;
  m.zero();
  for (size_t at : written) EXPECT_EQ(m.data()[at], 0) << at;
  // Still writable after the reset.
  m.data()[page + 3] = 7;
  EXPECT_EQ(m.data()[page + 3], 7);
}

TEST(PowerOn, ZeroedMemoryClearsOnlyTheRangeAskedFor) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bench::ZeroedMemory m(4 * page);
  for (size_t at : {page - 1, page + 2, 2 * page + 7, 3 * page}) m.data()[at] = 0x5A;
  m.zero(page + 1, 2 * page);  // from inside one page to inside another
  EXPECT_EQ(m.data()[page - 1], 0x5A);
  EXPECT_EQ(m.data()[page + 2], 0);
  EXPECT_EQ(m.data()[2 * page + 7], 0);
  EXPECT_EQ(m.data()[3 * page], 0);
  m.data()[3 * page + 1] = 0x5A;
  m.zero(3 * page, 1);  // within one page
  EXPECT_EQ(m.data()[3 * page + 1], 0x5A);
}

TEST(PowerOn, LowMemoryIsAsAtBootAgain) {
  enum { kRam, kGraphics, kRom };  // the regions' tags, in the order attached
  bench::LowMemory low;
  low.load(0x400, {1, 2, 3});
  low.load(0xBFFFE, {4, 5, 6, 7});  // reaches into the ROM area
  low.load(0xC0000, {8, 9});        // then a ROM image over part of it
  for (uint32_t a : {0x0u, 0x402u, 0x9FFFFu}) low.memWrite(kRam, a, 1, 0xEE);
  low.memWrite(kGraphics, 0x1FFFE, 1, 0xEE);
  low.powerOn();
  EXPECT_EQ(low.memRead(kRam, 0x0, 1), 0u);
  EXPECT_EQ(low.memRead(kRam, 0x402, 1), 3u);
  EXPECT_EQ(low.memRead(kRam, 0x9FFFF, 1), 0u);
  EXPECT_EQ(low.memRead(kGraphics, 0x1FFFE, 1), 4u);
  EXPECT_EQ(low.memRead(kGraphics, 0x1FFFF, 1), 5u);
  // The ROM area keeps its last contents (the replay stops below it).
  EXPECT_EQ(low.memRead(kRom, 0x0, 1), 8u);
  EXPECT_EQ(low.memRead(kRom, 0x1, 1), 9u);
  EXPECT_EQ(low.memRead(kRom, 0x2, 1), 0xFFu);  // unused ROM space reads as erased
}

}  // namespace
