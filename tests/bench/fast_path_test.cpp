// The fast path of window accesses (plain memory read and written in place)
// against the slow one (every look-up, traced): the same values at the same
// board time, and a window that follows its memory when the memory map
// changes under it.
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

// A window on the board's frame buffer: the BAR that decodes 16 MB or more
// (sized the usual way: all ones written, the mask read back).
plat::Handle frameBufferWindow(uint32_t bytes) {
  bench::Machine& m = plat::benchMachine();
  for (int reg = 0x10; reg <= 0x18; reg += 4) {
    const uint32_t bar = m.configRead(1, 0, 0, reg, 4);
    m.configWrite(1, 0, 0, reg, 4, 0xFFFFFFFF);
    const uint32_t size = ~(m.configRead(1, 0, 0, reg, 4) & ~0xFu) + 1;
    m.configWrite(1, 0, 0, reg, 4, bar);
    if (bar & 1 || size < (16u << 20)) continue;
    const plat::Handle h = plat::allocHandle();
    EXPECT_EQ(0, plat::mapPhysical(h, bar & ~0xFu, bytes));
    return h;
  }
  ADD_FAILURE() << "no frame buffer found";
  return 0;
}

// Writes and reads of every width through the frame buffer and low memory:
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

}  // namespace
