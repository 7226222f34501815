// Memory initialisation sequences and the power modes.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/memory/init.h"

namespace {

using Refresh = vt::BenchTest;
using Sgram = vt::BenchTest;
using Wram = vt::BenchTest;

using vt::boardBench;

std::vector<uint32_t> optionWrites(const vt::BenchTest& b) { return b.values("cfg", 0x40); }

TEST_F(Refresh, CountPerEngineClockAndItsField) {
  struct Case {
    const char* board;
    void (*sequence)();
    size_t write;        // which OPTION write of the sequence carries the count
    uint32_t shift, mask;
    int32_t count;
    uint32_t field;
  };
  const Case cases[] = {
      // Flint at 66000 kHz: 66000 x 332 / 1280000 - 1 = 16, too wide for 4 bits.
      {"device_id = 0x0C31\nmemory_mb = 8", initWram, 1, 16, 0xF, 16, 0xF},
      // Cobalt at 52000 kHz: 12 in bits 16-19 (the field is zeroed first).
      {"device_id = 0x0C20\nrevision = 1\nmemory_mb = 4", initSgram, 2, 16, 0xF, 12, 12},
      // Jasper PCI at 63000 kHz: 15 in bits 15-20.
      {"device_id = 0x0C50\nmemory_mb = 8", initSgram, 2, 15, 0x3F, 15, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    discover(boardBench(c.board));
    EXPECT_EQ(c.count, refreshCount());
    record();
    c.sequence();
    const auto options = optionWrites(*this);
    if (options.size() <= c.write) {
      ADD_FAILURE() << options.size() << " OPTION writes";
      continue;
    }
    EXPECT_EQ(c.field, (options[c.write] >> c.shift) & c.mask);
    if (c.sequence == initSgram) {
      EXPECT_EQ(0u, (options[c.write - 1] >> c.shift) & c.mask);
    }
    EXPECT_EQ(1, currentBoard->hiResActive);
  }
}

TEST_F(Wram, MemorySizeInCrtcExtension3) {
  struct Case {
    int mb;
    uint32_t bits;
  };
  for (const Case c : {Case{8, 2}, Case{2, 1}, Case{4, 0}}) {
    discover(boardBench("device_id = 0x0C31\nmemory_mb = " + std::to_string(c.mb)));
    record();
    initWram();
    const auto ext3 = values("ext", 3);
    EXPECT_FALSE(ext3.empty()) << c.mb;
    if (!ext3.empty()) {
      EXPECT_EQ(c.bits, (ext3.front() >> 3) & 3) << c.mb;
    }
  }
}

TEST_F(Sgram, StepsInOrder) {
  discover(boardBench("device_id = 0x0C20\nrevision = 1\nmemory_mb = 4"));
  const uint32_t mctl = currentBoard->mctlwtst;  // the PINS defaults applied at the end may change it
  record();
  initSgram();
  const auto w = writes();
  // Screen off, MCTLWTST, memory reset with JEDEC reset, soft reset of the
  // engine, MCTLWTST again, sequencer started, screen on, interrupts off.
  EXPECT_TRUE(vt::inOrder(w, {{"seq", 1, 0x20},
                              {"engine", 2, mctl},
                              {"engine", 1, 1u << 15},
                              {"engine", 1, 3u << 14},
                              {"engine", 1, 0},
                              {"host", 0x40, 1},
                              {"host", 0x40, 0},
                              {"engine", 2, mctl},
                              {"seq", 0, 0x03},
                              {"host", 0x1C, 0},
                              {"host", 0x18, 0xFFFFFFFF}}));
}

// A Topaz board whose DDR defaults are set apart from one another.
class Ddr : public vt::BenchTest {
 protected:
  void SetUp() override {
    discover(boardBench("device_id = 0x0C70\nmemory_mb = 16"));
    PINS_TOPZ_DEFAULT& d = *pinsTopazDefault();
    d.v.option = 0x12345600;
    d.v.option2 = 0x00ABCDEF;
    d.v.singleHead = {0, 0, 0, 0x11111111, 0x01000001, 0x111};
    d.v.dualHead = {0, 0, 0, 0x22222223, 0x02000002, 0x222};
    d.v.vga = {0, 0, 0, 0x33333333, 0x03000003, 0x333};
    d.v.ddr = 1;
    d.v.emrsReg = 0;
    d.v.mctlwtstGeOnly = 0;
  }
};
using PowerMode = Ddr;

TEST_F(Ddr, DualHeadClockSetLoaded) {
  pinsTopazDefault()->clockState = CLOCK_DUAL_HEAD;
  sysInfo.powerMode = 4;  // already powered down: no power-down first
  record();
  initDdram();
  // MCTLWTST from the set, then its bits 0-2 from the CAS table (3 -> 6).
  EXPECT_EQ((std::vector<uint32_t>{0x22222223, 0x22222226}), values("engine", 2));
  // MEMMISC written with the memory clock off, then on.
  EXPECT_EQ((std::vector<uint32_t>{0x02000002, 0x82000002}), values("cfg", 0x58));
  EXPECT_EQ((std::vector<uint32_t>{0x222}), values("host", 0x44));
  EXPECT_EQ((std::vector<uint32_t>{0x00ABCDEF}), values("cfg", 0x50));
  // MACCESS: mode-register enable (ddr), then cleared (no EMRS), memory reset pulse.
  EXPECT_EQ((std::vector<uint32_t>{1u << 14, 0, 1u << 15, 0}), values("engine", 1));
  ASSERT_FALSE(optionWrites(*this).empty());
  EXPECT_EQ(0x12345600u, optionWrites(*this).back() & ~0x100u);
}

TEST_F(Ddr, FirstInitialisationPowersDownFirst) {
  pinsTopazDefault()->clockState = CLOCK_SINGLE_HEAD;
  EXPECT_EQ(1, sysInfo.powerMode);
  record();
  EXPECT_EQ(4, setPowerMode(4));
  EXPECT_EQ(4, sysInfo.powerMode);
  // The power-down's screen off and CRTC2 switch-off come before the set's
  // MCTLWTST.
  EXPECT_TRUE(vt::inOrder(writes(), {{"seq", 1, 0x20}, {"engine", 2, 0x11111111}}));
  EXPECT_FALSE(writes("crtc2").empty());
}

TEST_F(PowerMode, UnknownModeRefused) {
  record();
  testing::internal::CaptureStdout();
  EXPECT_EQ(5, setPowerMode(5));
  EXPECT_EQ("Mode not supported!! :5\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, sysInfo.powerMode);
  EXPECT_TRUE(writes().empty());
}

TEST_F(PowerMode, PowerUpSetsHiResAndKeepsTheMode) {
  sysInfo.powerMode = 2;
  EXPECT_EQ(3, setPowerMode(3));
  EXPECT_EQ(3, sysInfo.powerMode);
  EXPECT_EQ(1, currentBoard->hiResActive);
}

}  // namespace
