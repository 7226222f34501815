// The frame-buffer memory of an ORB board: `memory_mb` installed inside the
// chip's aperture, optionally decoded so that it repeats every `alias_mb`,
// with stuck bits as a fault. Unpopulated addresses read all ones. The
// memory is zeroed lazily (pages the program never touches cost nothing).
// Without its memory clock the memory does nothing: reads give all ones and
// writes are lost. It keeps its contents only while it is refreshed: with
// refresh stopped, a row neither read nor written for kRetentionNs of board
// time loses them (reads all ones until written again).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bench/core/buses.h"
#include "bench/core/clock.h"
#include "bench/core/fault_keys.h"
#include "bench/core/zeroed_memory.h"

namespace bench {

// Memory bits forced to a value from a board time on.
struct StuckBits {
  uint32_t offset = 0, mask = 0, value = 0;
  uint64_t afterMs = 0;  // board time at which the bits stick (0: from power-on)
};

struct FrameBufferFaults {
  std::vector<StuckBits> fbStuck;
  static std::span<const FaultKey<FrameBufferFaults>> faultKeys();
};

class FrameBuffer {
 public:
  // A writer that keeps writes in the cells ahead of their time (the drawing
  // engine works an operation out at once, its pixels land over time). Any
  // look at the memory from outside first has it make the cells hold what
  // has landed by then; it then writes as the time comes. Reads, writes,
  // spans, data(), version() and every change of the memory's state settle
  // a holder first.
  class Holder {
   public:
    virtual void release() = 0;

   protected:
    ~Holder() = default;
  };

  static constexpr uint64_t kRetentionNs = 64'000'000;
  static constexpr uint32_t kRowBytes = 4096;
  // `clock` tells the board time for refresh; without it the memory never
  // loses its contents.
  FrameBuffer(uint32_t installedBytes, uint32_t aliasBytes, const std::vector<StuckBits>& stuck,
              const Clock* clock = nullptr);
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  // Power-on: zeros again (the pages written are handed back), running and
  // refreshed, only the bits stuck from the start stuck, no write counted.
  void powerOn();

  uint32_t read(uint32_t offset, int width) const;
  void write(uint32_t offset, int width, uint32_t value);
  uint32_t size() const { return size_; }
  // Counts the writes, so that the display knows when its picture changed.
  uint64_t version() const {
    settle();
    return writes_.count + losses_;
  }
  // The memory a bus may read and write in place, aperture offset = memory
  // offset: all of it when nothing (aliasing, stuck bits) makes an access see
  // anything else, none otherwise. The bus logs its writes in writes().
  // Neither while refresh is stopped (every access then counts), nor while a
  // holder keeps writes ahead of their time (every access lets it settle).
  uint8_t* plain() { return holder_ || !exact() ? nullptr : bytes_; }
  // What the cells hold is what every access sees: no alias, no stuck bit,
  // the clock and refresh running.
  bool exact() const { return !alias_ && stuck_.empty() && running_ && refreshed_; }
  // Someone outside reaches the cells in place at any time (a virtual
  // machine maps them): no writer may hold writes ahead from now on.
  void shareInPlace() {
    settle();
    shared_ = true;
  }
  // Whether a writer may hold its writes ahead now (and then `holder`
  // does), or none holds any more (null; nothing is settled).
  bool mayHold() const { return !shared_ && exact(); }
  void hold(Holder* holder) { holder_ = holder; }
  // Lets the holder, if any, make the cells what has landed by now.
  void settle() const {
    if (!holder_) return;
    Holder* h = holder_;
    holder_ = nullptr;
    h->release();
  }
  // The memory clock runs (true at power-on).
  void setRunning(bool running);
  bool running() const { return running_; }
  // Refresh runs (true at power-on) or stops; restarting it loses the rows
  // that went unrefreshed too long.
  void setRefresh(bool on);
  bool refreshed() const { return refreshed_; }
  // Bits that stick from now on (a fault that appears while the board runs).
  void addStuck(const StuckBits& s);
  // The engine's writes (they settle nothing): `n` bytes into the cells
  // from `offset` on (stuck bits apply when read); the bytes the cells held
  // before go to `old` when given. Lost while the memory clock is stopped.
  void poke(uint32_t offset, const uint8_t* bytes, uint32_t n, uint8_t* old = nullptr);
  // `n` bytes repeating the `patternBytes` bytes of `pattern`.
  void fill(uint32_t offset, uint32_t n, const uint8_t* pattern, uint32_t patternBytes);
  // The writes so far; lastNs: when the bus last wrote in place.
  WriteLog& writes() { return writes_; }
  // Direct view of the memory cells (no faults).
  const uint8_t* data() const {
    settle();
    return bytes_;
  }
  uint8_t* data() {
    settle();
    return bytes_;
  }
  // The memory cell an aperture offset reaches, or -1 when none.
  int64_t cell(uint32_t offset) const;
  // The `bytes` cells from `offset` on as one run of memory, or null when
  // they are not one run (unpopulated, wrapping at the alias) or a stuck bit
  // lies among them. Writers through a span call touch() once afterwards.
  uint8_t* span(uint32_t offset, uint32_t bytes);
  const uint8_t* span(uint32_t offset, uint32_t bytes) const;
  // Marks the memory changed (after writes through a span).
  void touch() { ++writes_.count; }

 private:
  struct Stuck {
    uint32_t mask, value;
  };
  uint32_t readDword(uint32_t cellOffset) const;
  // An access to cells [c, c + n) while refresh is stopped: rows kept too
  // long without one lose their contents first.
  void keep(int64_t c, uint32_t n) const;
  // poke() for the rest: stopped, unrefreshed, aliased, partly outside.
  [[gnu::noinline]] void pokeOther(uint32_t offset, const uint8_t* bytes, uint32_t n, uint8_t* old);
  void lose(size_t row) const;
  ZeroedMemory memory_;
  uint8_t* bytes_;
  uint32_t size_;
  uint32_t alias_;
  std::unordered_map<uint32_t, Stuck> stuck_;  // by dword offset: one look-up per access
  std::vector<StuckBits> stuckFromStart_;
  WriteLog writes_;
  bool running_ = true;
  const Clock* clock_;
  bool refreshed_ = true;
  // While refresh is stopped: when each row was last read or written.
  mutable std::vector<uint64_t> rowNs_;
  mutable uint64_t losses_ = 0;
  mutable Holder* holder_ = nullptr;
  bool shared_ = false;
};

}  // namespace bench
