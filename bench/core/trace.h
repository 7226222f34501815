// The access trace: one line per hardware access, in program order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/core/internal.h"
#include "bench/core/slow_path.h"

namespace bench {

class Clock;

class Trace {
 public:
  explicit Trace(const Clock& clock) : clock_(clock) {}
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Writes to `file`, already opened for appending (the platform opens it,
  // with its checks), named `path` in messages; the trace closes it.
  void adopt(std::FILE* file, const std::string& path);
  // Collects the lines in memory instead (tests read them back).
  void capture(std::vector<std::string>* lines) {
    captured_ = lines;
    switched();
  }
  bool on() const { return file_ != nullptr || captured_ != nullptr; }
  // Keeps `slow`'s tracing reason in step with on().
  void report(SlowPath* slow) {
    slow_ = slow;
    switched();
  }

  void io(bool write, uint16_t port, int width, uint32_t value);
  void mem(bool write, uint32_t address, int width, uint32_t value);
  void cfg(bool write, int bus, int device, int function, int reg, int width, uint32_t value);
  void interrupt(uint8_t vector, uint16_t ax);
  // A note of the bench's own ("# <time> <text>").
  void note(const std::string& text);
  // Sees every note, with or without a trace file (tests, reports).
  std::function<void(uint64_t ns, const std::string& text)> noteObserver;
  // Writes out what is buffered; false with the reason when the file did not
  // take every line (a full disk), said once.
  bool flush(std::string& reason);
  const std::string& path() const { return path_; }

 private:
  void line(const char* kind, bool write, const char* address, size_t addressLength, int width, uint32_t value);
  const Clock& clock_;
  void emit(const char* line, size_t length);
  std::FILE* file_ = nullptr;
  std::string path_;
  int error_ = 0;        // errno of the first write the file refused
  bool failed_ = false;  // a failed write was reported
  std::vector<std::string>* captured_ = nullptr;
  SlowPath* slow_ = nullptr;
  void switched() {
    if (slow_) slow_->set(SlowPath::kTracing, on());
  }
};

}  // namespace bench
