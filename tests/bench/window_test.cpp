// Program faults on the bench's physical windows: an access outside the
// window, through a window that was released or never set up, or wrapping
// past 4 GB ends the run with one line naming window, offset and width, and
// status 70.
#include <gtest/gtest.h>

#include <functional>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "tests/bench/install.h"

namespace {

// Drives the bench's window accessors from both sides of their bounds check. Accesses that must
// fault run in child processes, where the exit status and message can be examined, while accesses
// ending exactly on a window's last byte run in the test process and must return data. Both tests
// start from the bench that SetUp installs.
class WindowFaults : public testing::Test {
 protected:
  void SetUp() override {
    installBench("");
  }
  // Static, so the captureless lambdas in the case table can call it.
  static plat::Handle mapped(uint32_t physical, uint32_t size) {
    plat::Handle h = plat::allocHandle();
    EXPECT_EQ(0, plat::mapPhysical(h, physical, size));
    return h;
  }
};

// The end of the access decides, not its offset: a word at 0xFFF ends at 0x1001, past 0x1000.
// Wrapping is reported ahead of outside: 0xFFFFF000 + 0xFFE + 4 passes 4 GB and also leaves the
// window, yet the line must say wrapping.
TEST_F(WindowFaults, EndTheRunWithOneLineAndStatus70) {
  struct Case {
    const char* name;
    // Deferred, so that mapping and access both happen inside EXPECT_EXIT.
    std::function<void()> access;
    const char* line;  // a regular expression
  } cases[] = {
      {"just past the end", [] { plat::peekDword(mapped(0x20000, 0x1000), 0x1000); },
       "bench: program fault: dword read at offset 0x00001000 of window [0-9]+ \\(0x00020000, 4096 bytes\\), "
       "outside the window"},
      {"across the end", [] { plat::pokeWord(mapped(0x20000, 0x1000), 0xFFF, 1); },
       "word write at offset 0x00000fff of window [0-9]+ \\(0x00020000, 4096 bytes\\), outside the window"},
      {"beyond the first megabyte", [] { plat::peekByte(plat::kLowMemory, 0x100000); },
       "byte read at offset 0x00100000 of window 1 \\(0x00000000, 1048576 bytes\\), outside the window"},
      {"released",
       [] {
         plat::Handle h = mapped(0x20000, 0x1000);
         // The stale number stays in h, and must be told apart from one never handed out.
         plat::freeHandle(h);
         plat::pokeByte(h, 0, 1);
       },
       "byte write at offset 0x00000000 of window [0-9]+, which was released"},
      {"never allocated", [] { plat::peekWord(4000, 8); }, "word read at offset 0x00000008 of window 4000, which was never allocated"},
      {"nothing mapped", [] { plat::peekDword(plat::allocHandle(), 0); }, "which maps nothing"},
      {"wrapping at the top", [] { plat::peekDword(mapped(0xFFFFF000, 0x1000), 0xFFE); },
       "dword read at offset 0x00000ffe of window [0-9]+ \\(0xfffff000, 4096 bytes\\), wrapping past 4 GB"},
      {"offset wrapping", [] { plat::pokeDword(mapped(0xD0000000, 0x1000), 0xFFFFFFFE, 0); },
       "dword write at offset 0xfffffffe of window [0-9]+ \\(0xd0000000, 4096 bytes\\), wrapping past 4 GB"},
  };
  // Each access runs in its own child process, so a fault ends that child and the loop goes on.
  // The pattern need only match part of standard error.
  for (const Case& c : cases) EXPECT_EXIT(c.access(), testing::ExitedWithCode(70), c.line) << c.name;
}

TEST_F(WindowFaults, TheLastBytesOfAWindowAreStillReached) {
  plat::Handle h = mapped(0x20000, 0x1000);
  // 0xFFC + 4 is exactly 0x1000, the largest dword offset that fits.
  plat::pokeDword(h, 0xFFC, 0x12345678);
  EXPECT_EQ(plat::peekDword(h, 0xFFC), 0x12345678u);
  // The same memory through the low window: 0x20000 + 0xFFF holds the dword's high byte, as the
  // order is little-endian.
  EXPECT_EQ(plat::peekByte(plat::kLowMemory, 0x20FFF), 0x12);
  EXPECT_EQ(plat::peekByte(plat::kLowMemory, 0xFFFFF), 0xFF);  // the last byte of the first megabyte
}

}  // namespace
