// The bench's one virtual clock, in nanoseconds of board time, with the
// events devices schedule on it.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "bench/core/internal.h"

namespace bench {

// A scheduled callback; 0 is "no event".
using EventId = uint64_t;

class Clock {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;

  uint64_t ns() const { return ns_; }

  // Moves time forward by `ns`; every event that falls due on the way runs
  // at its own time (ns() reads its due time inside the callback).
  void advance(uint64_t ns) { advanceTo(ns_ + ns); }
  void advanceTo(uint64_t target) {
    if (target < ns_) return;
    if (nextDue_ <= target) runDue(target);
    ns_ = target;
  }
  // Moves time forward by `ns` when no event falls due on the way (false:
  // nothing done, advance() is the way).
  bool advanceWithoutEvents(uint64_t ns) {
    const uint64_t target = ns_ + ns;
    assert(target >= ns_);
    if (target >= nextDue_) return false;
    ns_ = target;
    return true;
  }
  // When the next pending event falls due (kNever: none).
  uint64_t nextDue() const { return nextDue_; }

  // Runs `fn` when the clock reaches `atNs` (at once on the next advance
  // when `atNs` is already past). Events due at the same time run in the
  // order they were scheduled.
  EventId schedule(uint64_t atNs, std::function<void()> fn) {
    uint32_t slot;
    if (freeSlots_.empty()) {
      slot = static_cast<uint32_t>(slots_.size());
      assert(slot <= kSlotMask);
      slots_.emplace_back();
    } else {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    }
    const EventId id = (++lastSeq_ << kSlotBits) | slot;
    slots_[slot].id = id;
    slots_[slot].fn = std::move(fn);
    heap_.push_back({atNs, id});
    std::push_heap(heap_.begin(), heap_.end(), later);
    nextDue_ = std::min(nextDue_, atNs);
    return id;
  }
  EventId scheduleIn(uint64_t delayNs, std::function<void()> fn) { return schedule(ns_ + delayNs, std::move(fn)); }

  // Forgets a pending event; unknown or already-run ids are ignored.
  void cancel(EventId id) {
    if (pending(id)) {
      release(slotOf(id));
      ++cancelledInHeap_;
      dropCancelled();
    }
  }
  bool pending(EventId id) const {
    const uint32_t slot = slotOf(id);
    return id != 0 && slot < slots_.size() && slots_[slot].id == id;
  }

  // The time beyond which nothing will look at the machine (kNever: none;
  // a fuzzer's budget of board time): a device may leave unworked what an
  // operation would do after it, as long as what happens before is the same.
  uint64_t horizon() const { return horizon_; }
  void setHorizon(uint64_t ns) { horizon_ = ns; }

  // Power-on: time back to 0, no event pending, no horizon. Ids go on from
  // where they were, so an id a device kept from before names no new event
  // (cancelling it stays harmless).
  void powerOn() {
    ns_ = 0;
    nextDue_ = kNever;
    horizon_ = kNever;
    heap_.clear();
    slots_.clear();
    freeSlots_.clear();
    cancelledInHeap_ = 0;
  }

 private:
  // An event's callback lives in a reused slot, so scheduling allocates
  // nothing once the slots have grown; the id carries its slot in the low
  // bits and a running count above them, so ids still grow in the order
  // events were scheduled and an old id never names a later event.
  static constexpr unsigned kSlotBits = 24;
  static constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
  struct Slot {
    EventId id = 0;  // 0: free
    std::function<void()> fn;
  };
  static uint32_t slotOf(EventId id) { return static_cast<uint32_t>(id & kSlotMask); }
  void release(uint32_t slot) {
    slots_[slot].id = 0;
    slots_[slot].fn = nullptr;
    freeSlots_.push_back(slot);
  }

  // A cancelled event stays in the heap until it reaches the top.
  struct Entry {
    uint64_t at;
    EventId id;
  };
  static bool later(const Entry& a, const Entry& b) { return a.at != b.at ? a.at > b.at : a.id > b.id; }

  void pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
  }
  // Only a cancelled event is in the heap without its callback: while none
  // is, nothing need be looked up.
  void dropCancelled() {
    while (cancelledInHeap_ && !heap_.empty() && !pending(heap_.front().id)) {
      pop();
      --cancelledInHeap_;
    }
    nextDue_ = heap_.empty() ? kNever : heap_.front().at;
  }
  [[gnu::noinline]] void runDue(uint64_t target) {
    dropCancelled();
    while (!heap_.empty() && heap_.front().at <= target) {
      const Entry e = heap_.front();
      pop();
      const uint32_t slot = slotOf(e.id);
      std::function<void()> fn = std::move(slots_[slot].fn);
      release(slot);
      if (e.at > ns_) ns_ = e.at;
      dropCancelled();
      fn();
      dropCancelled();
    }
  }

  uint64_t ns_ = 0;
  uint64_t nextDue_ = kNever;
  uint64_t horizon_ = kNever;
  uint64_t lastSeq_ = 0;
  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  size_t cancelledInHeap_ = 0;  // entries of the heap whose event was cancelled
};

// Bus costs of one access, in nanoseconds.
constexpr uint64_t kIoAccessNs = 1000;     // an ISA-speed port cycle
constexpr uint64_t kDeviceReadNs = 240;    // a PCI memory read (about 8 bus clocks)
constexpr uint64_t kDeviceWriteNs = 90;    // a posted PCI memory write
constexpr uint64_t kRamAccessNs = 20;      // conventional memory
constexpr uint64_t kFirmwareCallNs = 5000; // a call into firmware code

}  // namespace bench
