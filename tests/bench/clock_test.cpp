// Events on the virtual clock run at their own time, in order.
#include <gtest/gtest.h>

#include <vector>

#include "bench/core/clock.h"

namespace {

TEST(ClockEvents, RunAtTheirDueTimeInOrderWhileTimeAdvances) {
  bench::Clock c;
  std::vector<std::pair<int, uint64_t>> ran;
  c.schedule(3000, [&] { ran.push_back({3, c.ns()}); });
  c.schedule(1000, [&] { ran.push_back({1, c.ns()}); });
  c.schedule(1000, [&] { ran.push_back({2, c.ns()}); });  // same time: scheduling order
  c.advance(999);
  EXPECT_TRUE(ran.empty());
  c.advance(10000);  // one long step still runs each event at its time
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], std::make_pair(1, uint64_t{1000}));
  EXPECT_EQ(ran[1], std::make_pair(2, uint64_t{1000}));
  EXPECT_EQ(ran[2], std::make_pair(3, uint64_t{3000}));
  EXPECT_EQ(c.ns(), 10999u);
}

TEST(ClockEvents, CancelledEventsDoNotRunAndEventsMayReschedule) {
  bench::Clock c;
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    c.scheduleIn(100, tick);  // a periodic source
  };
  c.schedule(100, tick);
  bench::EventId never = c.schedule(250, [&] { ticks += 1000; });
  EXPECT_TRUE(c.pending(never));
  c.cancel(never);
  EXPECT_FALSE(c.pending(never));
  c.cancel(never);  // twice is harmless
  c.advance(550);
  EXPECT_EQ(ticks, 5);
}

TEST(ClockEvents, NextDueFollowsCancelsAndLateEventsRunWithoutTurningTimeBack) {
  bench::Clock c;
  EXPECT_EQ(c.nextDue(), bench::Clock::kNever);
  bench::EventId first = c.schedule(100, [] {});
  c.schedule(300, [] {});
  EXPECT_EQ(c.nextDue(), 100u);
  c.cancel(first);
  EXPECT_EQ(c.nextDue(), 300u);
  c.advance(500);
  EXPECT_EQ(c.nextDue(), bench::Clock::kNever);
  // Scheduled for a time already past: runs on the next advance, at the
  // current time; one it schedules for now runs in the same advance.
  std::vector<uint64_t> ran;
  c.schedule(200, [&] {
    ran.push_back(c.ns());
    c.scheduleIn(0, [&] { ran.push_back(c.ns()); });
  });
  c.advance(1);
  EXPECT_EQ(ran, (std::vector<uint64_t>{500, 500}));
  EXPECT_EQ(c.ns(), 501u);
}

// An id names its own event only: once that event ran, was cancelled or
// the machine powered on, the same id neither reports nor cancels the
// event scheduled after it (which may reuse its storage).
TEST(ClockEvents, AnOldIdNeverNamesALaterEvent) {
  bench::Clock c;
  std::vector<int> ran;
  const bench::EventId ranOut = c.schedule(10, [&] { ran.push_back(1); });
  c.advance(20);
  const bench::EventId cancelled = c.schedule(30, [&] { ran.push_back(2); });
  c.cancel(cancelled);
  const bench::EventId kept = c.schedule(40, [&] { ran.push_back(3); });
  EXPECT_GT(kept, cancelled);
  for (bench::EventId old : {ranOut, cancelled}) {
    EXPECT_FALSE(c.pending(old));
    c.cancel(old);
  }
  EXPECT_TRUE(c.pending(kept));
  c.powerOn();
  EXPECT_FALSE(c.pending(kept));
  const bench::EventId afterPowerOn = c.schedule(5, [&] { ran.push_back(4); });
  EXPECT_GT(afterPowerOn, kept);
  c.cancel(kept);
  c.cancel(0);
  c.advance(100);
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
}

}  // namespace
