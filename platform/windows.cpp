#include "platform/windows.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace plat {

void WindowTable::reset(const char* owner) {
  owner_ = owner;
  windows_.assign(kLowMemory + 1, Window{});
  windows_[kLowMemory] = {0, 0x100000, Window::kAllocated};
  next_ = 2;
}

Handle WindowTable::alloc() {
  // Handle 0 means failure, and 0xFFFF is not handed out.
  if (next_ == 0xFFFF) return 0;
  Handle h = next_++;
  // Growing the vector may move it, so a pointer from allocated() must not be kept across alloc.
  windows_.resize(h + 1u);
  windows_[h] = {0, 0, Window::kAllocated};
  return h;
}

int WindowTable::map(Handle h, uint32_t physical, uint32_t size) {
  Window* w = allocated(h);
  // Testing the last byte lets a range end exactly at 4 GB: 0xFFFFF000 with size 0x1000 ends at
  // 0xFFFFFFFF and passes, but size 0x1001 wraps to 0.
  if (!w || size == 0 || physical + (size - 1) < physical) return 1;
  w->physical = physical;
  w->size = size;
  return 0;
}

uint32_t WindowTable::base(Handle h) const {
  return h < windows_.size() && windows_[h].use == Window::kAllocated ? windows_[h].physical : 0;
}

int WindowTable::release(Handle h) {
  Window* w = allocated(h);
  if (h == kLowMemory || !w) return 1;
  *w = {0, 0, Window::kReleased};
  return 0;
}

void WindowTable::fault(Handle h, uint32_t offset, int width, bool write, const char* why) const {
  const Window w = h < windows_.size() ? windows_[h] : Window{};
  const char* kind = width == 1 ? "byte" : width == 2 ? "word" : "dword";
  char where[64] = "";
  if (w.size) std::snprintf(where, sizeof where, " (0x%08x, %u bytes)", w.physical, w.size);
  if (!why)
    why = w.use == Window::kUnused                                      ? "which was never allocated"
          : w.use == Window::kReleased                                  ? "which was released"
          : !w.size                                                     ? "which maps nothing"
          : uint64_t{w.physical} + offset + width > (1ull << 32) ? "wrapping past 4 GB"
                                                                        : "outside the window";
  char line[256];
  std::snprintf(line, sizeof line, "program fault: %s %s at offset 0x%08x of window %u%s, %s", kind,
                write ? "write" : "read", offset, h, where, why);
  refuse(owner_, line);
}

}  // namespace plat
