// The bench's one virtual clock, in nanoseconds of board time, with the
// events devices schedule on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace bench {

// A scheduled callback; 0 is "no event".
using EventId = uint64_t;

class Clock {
 public:
  uint64_t ns() const { return ns_; }

  // Moves time forward by `ns`; every event that falls due on the way runs
  // at its own time (ns() reads its due time inside the callback).
  void advance(uint64_t ns) { advanceTo(ns_ + ns); }
  void advanceTo(uint64_t target) {
    if (target < ns_) return;
    if (nextDue_ <= target) runDue(target);
    ns_ = target;
  }

  // Runs `fn` when the clock reaches `atNs` (at once on the next advance
  // when `atNs` is already past). Events due at the same time run in the
  // order they were scheduled.
  EventId schedule(uint64_t atNs, std::function<void()> fn) {
    EventId id = ++lastId_;
    events_.emplace(std::make_pair(atNs, id), std::move(fn));
    if (atNs < nextDue_) nextDue_ = atNs;
    return id;
  }
  EventId scheduleIn(uint64_t delayNs, std::function<void()> fn) { return schedule(ns_ + delayNs, std::move(fn)); }

  // Forgets a pending event; unknown or already-run ids are ignored.
  void cancel(EventId id) {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if (it->first.second == id) {
        events_.erase(it);
        break;
      }
    updateNextDue();
  }
  bool pending(EventId id) const {
    for (const auto& e : events_)
      if (e.first.second == id) return true;
    return false;
  }

 private:
  static constexpr uint64_t kNever = UINT64_MAX;

  void runDue(uint64_t target) {
    while (!events_.empty() && events_.begin()->first.first <= target) {
      auto node = events_.extract(events_.begin());
      if (node.key().first > ns_) ns_ = node.key().first;
      updateNextDue();
      node.mapped()();
    }
    updateNextDue();
  }
  void updateNextDue() { nextDue_ = events_.empty() ? kNever : events_.begin()->first.first; }

  uint64_t ns_ = 0;
  uint64_t nextDue_ = kNever;
  EventId lastId_ = 0;
  std::map<std::pair<uint64_t, EventId>, std::function<void()>> events_;
};

// Bus costs of one access, in nanoseconds.
constexpr uint64_t kIoAccessNs = 1000;     // an ISA-speed port cycle
constexpr uint64_t kDeviceReadNs = 240;    // a PCI memory read (about 8 bus clocks)
constexpr uint64_t kDeviceWriteNs = 90;    // a posted PCI memory write
constexpr uint64_t kRamAccessNs = 20;      // conventional memory
constexpr uint64_t kFirmwareCallNs = 5000; // a call into firmware code

}  // namespace bench
