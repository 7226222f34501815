#include "bench/core/trace.h"

#include "bench/core/clock.h"

namespace bench {

namespace {
char widthLetter(int width) { return width == 1 ? 'b' : width == 2 ? 'w' : 'd'; }

void formatTime(char* out, size_t size, uint64_t ns) {
  std::snprintf(out, size, "%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
                static_cast<unsigned long long>(ns % 1000));
}
}  // namespace

Trace::~Trace() {
  if (file_) std::fclose(file_);
}

bool Trace::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "a");
  if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return file_ != nullptr;
}

void Trace::emit(const char* text) {
  if (captured_) captured_->emplace_back(text);
  if (file_) {
    std::fputs(text, file_);
    std::fputc('\n', file_);
  }
}

void Trace::line(const char* kind, bool write, const char* address, int width, uint32_t value) {
  char time[32], text[96];
  formatTime(time, sizeof time, clock_.ns());
  std::snprintf(text, sizeof text, "%s %s %c %s %c %0*x", time, kind, write ? 'w' : 'r', address,
                widthLetter(width), width * 2, value);
  emit(text);
}

void Trace::io(bool write, uint16_t port, int width, uint32_t value) {
  if (!on()) return;
  char address[8];
  std::snprintf(address, sizeof address, "%04x", port);
  line("io", write, address, width, value);
}

void Trace::mem(bool write, uint32_t addr, int width, uint32_t value) {
  if (!on()) return;
  char address[12];
  std::snprintf(address, sizeof address, "%08x", addr);
  line("mem", write, address, width, value);
}

void Trace::cfg(bool write, int bus, int device, int function, int reg, int width, uint32_t value) {
  if (!on()) return;
  char address[24];
  std::snprintf(address, sizeof address, "%02x:%02x.%x+%02x", bus & 0xFF, device & 0x1F, function & 7, reg & 0xFF);
  line("cfg", write, address, width, value);
}

void Trace::interrupt(uint8_t vector, uint16_t ax) {
  if (!on()) return;
  char time[32], text[64];
  formatTime(time, sizeof time, clock_.ns());
  std::snprintf(text, sizeof text, "%s int w %02x - %04x", time, vector, ax);
  emit(text);
}

void Trace::note(const std::string& text) {
  if (noteObserver) noteObserver(clock_.ns(), text);
  if (!on()) return;
  char time[32];
  formatTime(time, sizeof time, clock_.ns());
  emit(("# " + std::string(time) + " " + text).c_str());
}

void Trace::flush() {
  if (file_) std::fflush(file_);
}

}  // namespace bench
