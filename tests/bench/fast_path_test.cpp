// The fast paths of window accesses (plain memory read and written in place)
// and of byte port cycles (straight to the port's byte handler) against the
// slow ones (every look-up, traced): the same values at the same board time,
// and a window that follows its memory when the memory map changes under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bench/bench_provider.h"
#include "tests/bench/install.h"

namespace {

// A Topaz board with 32 MB behind the host's AGP bridge.
const char* kTopaz =
    "[[pci.bridge]]\nbus = 0\ndevice = 1\nvendor = 0x1E7B\ndevice_id = 0x0A01\nsecondary = 1\n"
    "[[board]]\ndevice_id = 0x0C70\nrevision = 1\nbus = 1\ndevice = 0\nmemory_mb = 32\n";

// A window of `bytes` (0: all of it) on the first of the board's memory BARs
// whose size (found the usual way: all ones written, the mask read back)
// `wanted` takes.
plat::Handle barWindow(bool (*wanted)(uint32_t size), uint32_t bytes) {
  bench::Machine& m = plat::benchMachine();
  for (int reg = 0x10; reg <= 0x18; reg += 4) {
    const uint32_t bar = m.configRead(1, 0, 0, reg, 4);
    m.configWrite(1, 0, 0, reg, 4, 0xFFFFFFFF);
    const uint32_t size = ~(m.configRead(1, 0, 0, reg, 4) & ~0xFu) + 1;
    m.configWrite(1, 0, 0, reg, 4, bar);
    if (bar & 1 || !wanted(size)) continue;
    const plat::Handle h = plat::allocHandle();
    EXPECT_EQ(0, plat::mapPhysical(h, bar & ~0xFu, bytes ? bytes : size));
    return h;
  }
  ADD_FAILURE() << "no such window";
  return 0;
}

// The frame buffer: the BAR that decodes 16 MB or more.
plat::Handle frameBufferWindow(uint32_t bytes) {
  return barWindow([](uint32_t size) { return size >= (16u << 20); }, bytes);
}

// The 16 KB register window (engine, host registers, the VGA registers as
// bytes, the palette).
plat::Handle registerWindow() {
  return barWindow([](uint32_t size) { return size == 0x4000; }, 0);
}

// Writes and reads of every width through the frame buffer, low memory and
// the register window (over each of its parts and across two of them):
// what was read, and the board time after each access.
std::vector<uint64_t> accesses(bool traced) {
  installBench(kTopaz);
  std::vector<std::string> lines;
  if (traced) plat::benchMachine().trace.capture(&lines);
  const plat::Handle fb = frameBufferWindow(0x10000);
  std::vector<uint64_t> seen;
  auto note = [&](uint64_t v) { seen.insert(seen.end(), {v, plat::benchMachine().clock.ns()}); };
  for (uint32_t i = 0; i < 64; ++i) {
    plat::pokeDword(fb, 4 * i, 0x01020304u * (i + 1));
    plat::pokeWord(fb, 0x1000 + 2 * i, static_cast<uint16_t>(0x1111 * i));
    plat::pokeByte(plat::kLowMemory, 0x500 + i, static_cast<uint8_t>(i));
    note(plat::benchMachine().clock.ns());
  }
  const plat::Handle regs = registerWindow();
  for (uint32_t i = 0; i < 16; ++i) {
    plat::pokeByte(regs, 0x1FD4, static_cast<uint8_t>(i));  // the CRTC index, as a byte register
    note(plat::peekByte(regs, 0x1FD5));
    note(plat::peekWord(regs, 0x1FD4));  // wider than the VGA part takes
    note(plat::peekDword(regs, 0x1E14));  // host status
    note(plat::peekDword(regs, 0x1EFE));  // from the host registers into the VGA part
    plat::pokeByte(regs, 0x3C00, static_cast<uint8_t>(i));  // palette write index
    plat::pokeByte(regs, 0x3C01, static_cast<uint8_t>(0x11 * i));
    plat::pokeByte(regs, 0x3C03, static_cast<uint8_t>(i));  // palette read index
    note(plat::peekByte(regs, 0x3C01));
  }
  for (uint32_t i = 0; i < 64; ++i) {
    note(plat::peekDword(fb, 4 * i + 1));  // unaligned: across two dwords
    note(plat::peekWord(fb, 0x1000 + 2 * i));
    note(plat::peekByte(plat::kLowMemory, 0x500 + i));
    note(plat::peekDword(fb, 0xFFFC));  // the window's last dword
  }
  if (traced) {
    EXPECT_FALSE(lines.empty());
    plat::benchMachine().trace.capture(nullptr);
  }
  return seen;
}

TEST(WindowFastPath, ReadsWhatTheSlowPathReadsAtTheSameBoardTime) {
  const std::vector<uint64_t> fast = accesses(false), slow = accesses(true);
  EXPECT_EQ(fast, slow);
}

// Memory decoding switched off and on again (the PCI command register):
// the window reads nothing, then the memory it wrote before.
TEST(WindowFastPath, FollowsTheMemoryMapAsItChanges) {
  installBench(kTopaz);
  const plat::Handle fb = frameBufferWindow(0x1000);
  plat::pokeDword(fb, 0x20, 0xCAFEF00D);
  bench::Machine& m = plat::benchMachine();
  const uint32_t command = m.configRead(1, 0, 0, 0x04, 2);
  m.configWrite(1, 0, 0, 0x04, 2, command & ~2u);
  EXPECT_EQ(plat::peekDword(fb, 0x20), 0xFFFFFFFFu);
  plat::pokeDword(fb, 0x20, 0x12345678);  // lost: nothing decodes it
  m.configWrite(1, 0, 0, 0x04, 2, command);
  EXPECT_EQ(plat::peekDword(fb, 0x20), 0xCAFEF00Du);
}

// A memory observer set while the fast path runs sees every access after it.
TEST(WindowFastPath, AnObserverSeesEveryAccessFromWhenItIsSet) {
  installBench(kTopaz);
  const plat::Handle fb = frameBufferWindow(0x1000);
  plat::pokeDword(fb, 0, 1);
  int seen = 0;
  plat::benchMachine().observeMemory([&](bool, uint32_t, int, uint32_t) { ++seen; });
  plat::pokeDword(fb, 0, 2);
  EXPECT_EQ(plat::peekDword(fb, 0), 2u);
  plat::benchMachine().observeMemory(nullptr);
  plat::peekDword(fb, 0);
  EXPECT_EQ(seen, 2);
}

// A fill, checks and reads through the window's string operations, or
// through single accesses: the results, the board time after each, and the
// trace.
struct StringRun {
  std::vector<uint64_t> seen;
  std::vector<std::string> lines;
};
StringRun stringOps(bool oneAtATime, bool traced) {
  installBench(kTopaz);
  bench::Machine& m = plat::benchMachine();
  StringRun run;
  if (traced) m.trace.capture(&run.lines);
  const plat::Handle fb = frameBufferWindow(0x10000);
  const uint32_t base = plat::physicalBase(fb);
  auto note = [&](uint64_t v) { run.seen.insert(run.seen.end(), {v, m.clock.ns()}); };
  auto fill = [&](uint32_t offset, const std::vector<uint32_t>& v) {
    if (oneAtATime) plat::pokeDwordsEach(fb, offset, v.data(), static_cast<uint32_t>(v.size()));
    else plat::pokeDwords(fb, offset, v.data(), static_cast<uint32_t>(v.size()));
    note(0);
  };
  auto check = [&](uint32_t offset, const std::vector<uint32_t>& v, uint32_t mask) {
    uint32_t found = 0xDEADBEEF;
    const auto n = static_cast<uint32_t>(v.size());
    note(oneAtATime ? plat::compareDwordsEach(fb, offset, v.data(), n, mask, &found)
                    : plat::compareDwords(fb, offset, v.data(), n, mask, &found));
    note(found);
  };
  std::vector<uint32_t> values(1024);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = 0x9E3779B9u * (i + 1);
  fill(0, values);  // nothing falls due on the way
  check(0, values, 0xFFFFFFFF);
  // An event half-way through a fill clears a dword the fill has passed,
  // and one half-way through a check clears a dword ahead of it.
  m.clock.scheduleIn(512 * bench::kDeviceWriteNs, [&] { m.memWrite(base + 0x1000 + 4 * 100, 4, 0); });
  fill(0x1000, values);
  m.clock.scheduleIn(300 * bench::kDeviceReadNs, [&] { m.memWrite(base + 4 * 600, 4, 0x0000FFFF & values[600]); });
  check(0, values, 0xFFFFFFFF);  // stops at dword 600
  check(0x1000, values, 0xFFFFFFFF);
  check(4 * 600, {values.begin() + 600, values.end()}, 0x0000FFFF);  // the cleared bits are masked off
  check(0xFFF8, {values[0], values[1], values[2]}, 0xFFFFFFFF);  // past the window's end: the slow path
  // Reads into memory, one with an event that clears a dword ahead of it.
  auto read = [&](uint32_t offset, uint32_t n) {
    std::vector<uint32_t> got(n);
    if (oneAtATime) plat::peekDwordsEach(fb, offset, got.data(), n);
    else plat::peekDwords(fb, offset, got.data(), n);
    for (uint32_t v : got) note(v);
  };
  m.clock.scheduleIn(200 * bench::kDeviceReadNs, [&] { m.memWrite(base + 0x1000 + 4 * 500, 4, 0); });
  read(0x1000, 1024);
  read(0xFFF0, 4);  // up to the window's last dword
  for (uint32_t at = 0; at < 0x2000; at += 4) note(plat::peekDword(fb, at));
  if (traced) m.trace.capture(nullptr);
  return run;
}

TEST(WindowStringOps, MakeTheSameAccessesAsSingleCallsAtTheSameBoardTime) {
  for (bool traced : {false, true}) {
    const StringRun each = stringOps(true, traced), string = stringOps(false, traced);
    EXPECT_EQ(each.seen, string.seen) << traced;
    EXPECT_EQ(each.lines, string.lines) << traced;
    EXPECT_EQ(traced, !string.lines.empty());
  }
}

}  // namespace

// Byte port cycles as the programs' polls make them, over the timer (each
// channel programmed, reloaded, latched, read back), port 0x61 (its gate),
// the interrupt controllers' registers, a port of a device without byte
// handlers of its own (the configuration data port) and a port nobody
// answers: what was read, and the board time after each cycle.
std::vector<uint64_t> portCycles(bool traced) {
  installBench(kTopaz);
  std::vector<std::string> lines;
  if (traced) plat::benchMachine().trace.capture(&lines);
  std::vector<uint64_t> seen;
  auto note = [&](uint64_t v) { seen.insert(seen.end(), {v, plat::benchMachine().clock.ns()}); };
  for (int round = 0; round < 40; ++round) {
    const auto r = static_cast<uint8_t>(round);
    plat::outByte(0x43, static_cast<uint8_t>(0xB0 | (round % 6) << 1));  // channel 2, both bytes, modes 0-5
    plat::outByte(0x42, static_cast<uint8_t>(0x10 + r));
    plat::outByte(0x42, static_cast<uint8_t>(round & 1));
    plat::outByte(0x61, static_cast<uint8_t>(r & 1));  // the gate, low or high
    plat::outByte(0x61, 1);
    for (int poll = 0; poll < 20; ++poll) {
      note(plat::inByte(0x42));
      plat::outByte(0x42, 0xFF);  // a reload while counting
      plat::outByte(0x42, 0xFF);
      plat::outByte(0x43, 0x80);  // counter latch
      note(plat::inByte(0x42));
      note(plat::inByte(0x42));
      note(plat::inByte(0x61));
    }
    plat::outByte(0x43, 0xC2);  // read back status and count of channel 0
    for (int i = 0; i < 3; ++i) note(plat::inByte(0x40));
    plat::outByte(0x43, static_cast<uint8_t>(0x40 | (round % 3) << 4));  // channel 1: latch, low, high byte only
    note(plat::inByte(0x41));
    plat::outByte(0x20, static_cast<uint8_t>(round & 1 ? 0x0A : 0x0B));  // request or in-service register
    note(plat::inByte(0x20));
    note(plat::inByte(0xA0));
    plat::outByte(0x21, static_cast<uint8_t>(0xF8 ^ (r & 0x30)));
    note(plat::inByte(0x21));
    note(plat::inByte(0xA1));
    plat::outByte(0xCF8, r);
    note(plat::inByte(0xCF8));
    note(plat::inByte(0x2F0));  // nobody answers
    plat::outByte(0x2F0, r);
  }
  if (traced) {
    EXPECT_FALSE(lines.empty());
    plat::benchMachine().trace.capture(nullptr);
  }
  return seen;
}

TEST(PortFastPath, ReadsWhatTheSlowPathReadsAtTheSameBoardTime) {
  const std::vector<uint64_t> fast = portCycles(false), slow = portCycles(true);
  EXPECT_EQ(fast, slow);
}
