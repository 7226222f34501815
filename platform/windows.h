// The window handles both providers hand out: a table by handle with the
// bounds check every access goes through, and the one-line fault that ends
// a run which reaches outside its windows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace plat {

// A window handle: never handed out, mapping a range (or nothing yet), or
// released. Handles are not used again once released.
struct Window {
  enum Use : uint8_t { kUnused, kAllocated, kReleased };
  uint32_t physical = 0, size = 0;  // size 0: nothing mapped
  Use use = kUnused;
};

class WindowTable {
 public:
  // Forgets every handle; kLowMemory maps the first megabyte. `owner`
  // begins the fault line ("bench", "linux").
  void reset(const char* owner);

  Handle alloc();
  // 0, or 1 for a handle not in use, an empty range or one wrapping past 4 GB.
  int map(Handle h, uint32_t physical, uint32_t size);
  uint32_t base(Handle h) const;
  int release(Handle h);
  // The window of a handle in use, or none.
  Window* allocated(Handle h) {
    return h < windows_.size() && windows_[h].use == Window::kAllocated ? &windows_[h] : nullptr;
  }
  // Handles handed out so far are below this.
  size_t limit() const { return windows_.size(); }

  // The physical address of `width` bytes at `offset` of window `h`, checked.
  uint32_t address(Handle h, uint32_t offset, int width, bool write) const {
    if (h >= windows_.size()) fault(h, offset, width, write);
    const Window& w = windows_[h];
    if (uint64_t{offset} + static_cast<unsigned>(width) > w.size || w.use != Window::kAllocated)
      fault(h, offset, width, write);
    return w.physical + offset;
  }

  // A program fault real hardware would punish (a protection fault under the
  // DOS extender): one line naming the window, the offset and the width, and
  // the status of a broken set-up.
  [[noreturn]] void fault(Handle h, uint32_t offset, int width, bool write, const char* why = nullptr) const;

 private:
  std::vector<Window> windows_;  // by handle, up to the last handed out: a constant-time look-up
  Handle next_ = 2;
  const char* owner_ = "platform";
};

}  // namespace plat
