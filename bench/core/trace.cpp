/*
 * Turns each access, interrupt and note into one text line, stamped with the clock's time. The
 * access methods return at once unless a sink is set, format their address and hand it to line(),
 * which adds the common fields; emit() then passes the finished text to the capture list, the file
 * or both. Write errors do not stop the trace: the first is kept until flush() reports it, and
 * adopting another file clears it.
 */
#include "bench/core/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bench/core/clock.h"

namespace bench {

// A traced run writes millions of lines: each is put together by hand in a
// buffer and written once, without going through the printf machinery.
namespace {
char widthLetter(int width) { return width == 1 ? 'b' : width == 2 ? 'w' : 'd'; }

// `v` in lowercase hexadecimal, at least `minDigits` wide with leading zeros
// (at most 16).
char* hex(char* p, uint32_t v, int minDigits) {
  // The bound of 8 comes first because shifting a 32-bit value by 32 is undefined.
  int digits = 1;
  while (digits < 8 && v >> (4 * digits)) ++digits;
  // The minimum pads but never cuts: 0x1f0 with a minimum of 2 gives "1f0", 0x5 gives "05". No
  // terminator is written; the returned end marks the length.
  digits = std::max(digits, std::min(minDigits, 16));
  for (int i = digits - 1; i >= 0; --i, v >>= 4) p[i] = "0123456789abcdef"[v & 0xF];
  return p + digits;
}

char* decimal(char* p, uint64_t v) {
  // The largest 64-bit value has 20 digits. They come out lowest first, and the do loop gives zero
  // its "0".
  char digits[20];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + v % 10);
  while (v /= 10);
  while (n) *p++ = digits[--n];
  return p;
}

// Microseconds with three decimals: "1523.250".
char* time(char* p, uint64_t ns) {
  p = decimal(p, ns / 1000);
  const auto frac = static_cast<unsigned>(ns % 1000);
  *p++ = '.';
  *p++ = static_cast<char>('0' + frac / 100);
  *p++ = static_cast<char>('0' + frac / 10 % 10);
  *p++ = static_cast<char>('0' + frac % 10);
  return p;
}

char* text(char* p, const char* s) {
  const size_t n = std::strlen(s);
  std::memcpy(p, s, n);
  return p + n;
}
}  // namespace

Trace::~Trace() {
  if (file_) std::fclose(file_);
}

void Trace::adopt(std::FILE* file, const std::string& path) {
  if (file_) std::fclose(file_);
  file_ = file;
  path_ = path;
  failed_ = false;
  error_ = 0;
  // setvbuf must precede any other operation on the stream.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  switched();
}

void Trace::emit(const char* line, size_t length) {
  if (captured_) captured_->emplace_back(line, length);
  if (file_) {
    // The newline is tried only after a complete line, and a later error does not replace the
    // first.
    if ((std::fwrite(line, 1, length, file_) != length || std::fputc('\n', file_) == EOF) && !error_)
      error_ = errno ? errno : EIO;
  }
}

// "<time> <kind> <r|w> <address> <width letter> <value>", the address
// already written at `address` by the caller.
void Trace::line(const char* kind, bool write, const char* address, size_t addressLength, int width,
                 uint32_t value) {
  char buffer[96];
  char* p = time(buffer, clock_.ns());
  *p++ = ' ';
  p = text(p, kind);
  *p++ = ' ';
  *p++ = write ? 'w' : 'r';
  *p++ = ' ';
  std::memcpy(p, address, addressLength);
  p += addressLength;
  *p++ = ' ';
  *p++ = widthLetter(width);
  *p++ = ' ';
  p = hex(p, value, width * 2);
  emit(buffer, static_cast<size_t>(p - buffer));
}

void Trace::io(bool write, uint16_t port, int width, uint32_t value) {
  if (!on()) return;
  // Exactly eight digits fit, the most a 32-bit value needs.
  char address[8];
  line("io", write, address, static_cast<size_t>(hex(address, port, 4) - address), width, value);
}

void Trace::mem(bool write, uint32_t addr, int width, uint32_t value) {
  if (!on()) return;
  char address[8];
  line("mem", write, address, static_cast<size_t>(hex(address, addr, 8) - address), width, value);
}

// Fields are masked to their width: bus 0, device 31, function 3, register 0x40 give "00:1f.3+40".
void Trace::cfg(bool write, int bus, int device, int function, int reg, int width, uint32_t value) {
  if (!on()) return;
  char address[16];
  char* p = hex(address, static_cast<uint32_t>(bus & 0xFF), 2);
  *p++ = ':';
  p = hex(p, static_cast<uint32_t>(device & 0x1F), 2);
  *p++ = '.';
  p = hex(p, static_cast<uint32_t>(function & 7), 1);
  *p++ = '+';
  p = hex(p, static_cast<uint32_t>(reg & 0xFF), 2);
  line("cfg", write, address, static_cast<size_t>(p - address), width, value);
}

void Trace::interrupt(uint8_t vector, uint16_t ax) {
  if (!on()) return;
  char buffer[64];
  char* p = time(buffer, clock_.ns());
  p = text(p, " int w ");
  p = hex(p, vector, 2);
  p = text(p, " - ");
  p = hex(p, ax, 4);
  emit(buffer, static_cast<size_t>(p - buffer));
}

void Trace::note(const std::string& note) {
  // Comes before the on() test, so the observer gets notes even with no sink.
  if (noteObserver) noteObserver(clock_.ns(), note);
  if (!on()) return;
  char stamp[32];
  const std::string line = "# " + std::string(stamp, time(stamp, clock_.ns())) + " " + note;
  emit(line.data(), line.size());
}

bool Trace::flush(std::string& reason) {
  // After a failure has been reported once, later calls return true without flushing.
  if (!file_ || failed_) return true;
  errno = 0;
  if (std::fflush(file_) != 0 && !error_) error_ = errno ? errno : EIO;
  if (!error_ && !std::ferror(file_)) return true;
  failed_ = true;
  reason = std::strerror(error_ ? error_ : EIO);
  return false;
}

}  // namespace bench
