// The ORB board's display model, its external TVP3026 RAMDAC, the palette
// fault, the second controller's registers and the video BIOS mode call.
#include <gtest/gtest.h>

#include "bench/config/bench_config.h"
#include "bench/devices/orb/orb_board.h"
#include "bench/devices/tvp3026.h"
#include "platform/bench/bench_provider.h"

namespace {

bench::OrbBoard& install(const std::string& board, const std::string& faults = "") {
  std::string text = "[[board]]\nbus = 0\ndevice = 4\n" + board + "\n";
  if (!faults.empty()) text += "[board.faults]\n" + faults + "\n";
  std::string error;
  auto c = bench::parseBenchText(text, "", error);
  EXPECT_TRUE(c) << error;
  plat::benchInstall(bench::buildMachine(*c));
  return dynamic_cast<bench::OrbBoard&>(*plat::benchMachine().pci.find(0, 4, 0));
}

std::vector<std::string>& notes() {
  static std::vector<std::string> n;
  return n;
}

void watchNotes() {
  notes().clear();
  plat::benchMachine().trace.noteObserver = [](uint64_t, const std::string& t) { notes().push_back(t); };
}

// The 640 x 480 timing of the extended mode: 832 x 520 in total, vertical
// sync from line 488 for 3 lines.
void program640(bench::VgaCore& v) {
  const uint8_t crtc[25] = {0x63, 0x4F, 0x4F, 0x07, 0x53, 0x97, 0x06, 0x3E, 0x00, 0x40, 0x20, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0xE8, 0x2B, 0xDF, 0x28, 0x00, 0xDF, 0x07, 0xC3, 0xFF};
  v.write(0x3D4, 0x11);
  v.write(0x3D5, 0x00);
  for (int i = 0; i < 25; ++i) {
    v.write(0x3D4, static_cast<uint8_t>(i));
    v.write(0x3D5, crtc[i]);
  }
  const uint8_t ext[4] = {0x00, 0x40, 0x80, 0x80};
  for (int i = 0; i < 4; ++i) {
    v.write(0x3DE, static_cast<uint8_t>(i));
    v.write(0x3DF, ext[i]);
  }
}

TEST(Display, ExtendedModeFromTheRegisters) {
  auto& board = install("device_id = 0x0C41");
  watchNotes();
  program640(board.vga());
  const bench::DisplayMode& m = board.display().mode();
  EXPECT_EQ(bench::DisplayMode::kGraphics, m.kind);
  EXPECT_EQ(640u, m.width);
  EXPECT_EQ(480u, m.height);
  EXPECT_EQ(832u, m.hTotal);
  EXPECT_EQ(520u, m.vTotal);
  EXPECT_EQ(8u, m.bits);
  EXPECT_EQ(640u, m.pitchBytes);  // offset 40 in 16-byte units
  // Until a PLL is selected the built-in DAC takes the bus clock (source 0;
  // 66 MHz on the AGP board).
  EXPECT_EQ(66000u, m.clockKHz);
  ASSERT_FALSE(notes().empty());
  EXPECT_EQ("display 00:04.0 640x480x8 152.55 Hz pixel clock 66000 kHz", notes().back());
  // Screen off (sequencer 1 bit 5): one note.
  board.vga().write(0x3C4, 1);
  board.vga().write(0x3C5, 0x21);
  EXPECT_EQ("display 00:04.0 off", notes().back());
  // Text mode from the video BIOS.
  plat::callBiosInterrupt(0x10, 0x0003, 0, 0, 0);
  EXPECT_EQ("display 00:04.0 text 80x25", notes().back());
}

TEST(Display, NoteOnlyWhenWhatIsShownChanges) {
  auto& board = install("device_id = 0x0C41");
  program640(board.vga());
  watchNotes();
  program640(board.vga());
  board.vga().write(0x3D4, 0x0D);  // the start address is not part of the note
  board.vga().write(0x3D5, 0x10);
  EXPECT_TRUE(notes().empty());
}

TEST(Display, RetraceFollowsTheVirtualClock) {
  struct Case {
    const char* faults;
    bool toggles;
  };
  for (const Case c : {Case{"", true}, Case{"no_vsync = true", false}}) {
    auto& board = install("device_id = 0x0C41", c.faults);
    program640(board.vga());
    // One frame: 832 x 520 pixels at 66 MHz, 6.55 ms; retrace 3 lines of
    // 12.6 us. Sample every 5 us over two frames.
    int on = 0, edges = 0;
    bool last = false;
    for (int i = 0; i < 2650; ++i) {
      plat::benchMachine().delay(5000);
      const bool r = board.display().inRetrace();
      on += r;
      edges += r != last;
      last = r;
    }
    if (c.toggles) {
      EXPECT_EQ(4, edges) << "two retraces";
      EXPECT_NEAR(2 * 38 / 5, on, 2);  // 2 x 37.8 us sampled every 5 us
    } else {
      EXPECT_EQ(0, on);
    }
  }
}

TEST(Tvp3026, PllPointersAndLock) {
  auto& board = install("device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x27\nramdac_revision = 0x11");
  bench::Ramdac& dac = board.dac();
  auto wr = [&](uint8_t i, uint8_t v) {
    dac.write(0, i);
    dac.write(0x0A, v);
  };
  auto rd = [&](uint8_t i) {
    dac.write(0, i);
    return dac.read(0x0A);
  };
  EXPECT_EQ(0x27, rd(0x3F));
  EXPECT_EQ(0x11, rd(0x01));
  wr(0x3F, 0);  // read-only
  EXPECT_EQ(0x27, rd(0x3F));
  // Pixel pointer to N; three writes: N, M, P; then the status.
  wr(0x2C, 0xFC);
  wr(0x2D, 0xE8);
  wr(0x2D, 0x15);
  wr(0x2D, 0xF3);
  EXPECT_EQ(0xFF, rd(0x2C));  // the pixel pointer moved on to the status
  EXPECT_EQ(0x00, rd(0x2D));  // not locked yet
  plat::benchMachine().delay(bench::Tvp3026::kLockNs);
  EXPECT_EQ(0x40, rd(0x2D));
  EXPECT_EQ(0x40, rd(0x2D));  // the status stays
  // Read-back through the pointer, N then M then P.
  wr(0x2C, 0xFC);
  EXPECT_EQ(0xE8, rd(0x2D));
  EXPECT_EQ(0x15, rd(0x2D));
  EXPECT_EQ(0xF3, rd(0x2D));
  auto& tvp = dynamic_cast<bench::Tvp3026&>(dac);
  EXPECT_EQ(201597u, tvp.vcoKHz(bench::Tvp3026::kPixel));  // 8 x 14318 x 44 / 25
  EXPECT_EQ(25199u, tvp.outputKHz(bench::Tvp3026::kPixel));
  // The pixel clock reaches the display with Misc Output bits 2-3 = 3; 0 and
  // 1 select the crystals.
  EXPECT_EQ(25199u, tvp.pixelClockKHz(0x0C));
  EXPECT_EQ(28322u, tvp.pixelClockKHz(0x04));
  // A disabled PLL (P bit 7 clear) stops.
  wr(0x2C, 0xFE);
  wr(0x2D, 0x73);
  EXPECT_EQ(0u, tvp.outputKHz(bench::Tvp3026::kPixel));
}

TEST(Tvp3026, LockNeedsTheVcoRangeAndNoFault) {
  struct Case {
    const char* faults;
    uint8_t n, m;
    bool locks;
  };
  const Case cases[] = {
      {"", 0xE8, 0x15, true},                              // 201597 kHz
      {"", 0xFE, 0x3E, true},                              // 114544 kHz
      {"", 0xE8, 0x3E, false},                             // 8 x 14318 x 3 / 25: below 110 MHz
      {"pll_never_locks = [\"pixel\"]", 0xE8, 0x15, false},
  };
  for (const Case& c : cases) {
    auto& board = install("device_id = 0x0C31\nmemory_mb = 8", c.faults);
    auto& tvp = dynamic_cast<bench::Tvp3026&>(board.dac());
    board.dac().write(0, 0x2C);
    board.dac().write(0x0A, 0xFC);
    board.dac().write(0, 0x2D);
    for (uint8_t v : {c.n, c.m, uint8_t{0xF0}}) board.dac().write(0x0A, v);
    plat::benchMachine().delay(1000000);
    EXPECT_EQ(c.locks, tvp.locked(bench::Tvp3026::kPixel)) << c.faults << int(c.m);
  }
}

TEST(Palette, StuckBitReadsZero) {
  struct Case {
    int bit;
    uint32_t colour;
  };
  for (const Case c : {Case{-1, 0xFFFFFF}, Case{0, 0xFFFFFE}, Case{9, 0xFFFDFF}, Case{23, 0x7FFFFF}}) {
    auto& board = install("device_id = 0x0C41", "palette_stuck_bit = " + std::to_string(c.bit));
    bench::Ramdac& dac = board.dac();
    dac.write(0, 7);
    for (int i = 0; i < 3; ++i) dac.write(1, 0xFF);
    EXPECT_EQ(c.colour, dac.colour(7)) << c.bit;
    dac.write(3, 7);
    uint32_t back = 0;
    for (int i = 0; i < 3; ++i) back = back << 8 | dac.read(1);
    EXPECT_EQ(c.colour, back) << c.bit;
  }
}

TEST(Crtc2, RegistersOnlyWhereTheChipHasThem) {
  struct Case {
    const char* board;
    uint32_t readBack;
  };
  // Without a second controller the offset is an unused DAC register.
  for (const Case c : {Case{"device_id = 0x0C60\nrevision = 1", 0x00100009}, Case{"device_id = 0x0C41", 0xFF}}) {
    auto& board = install(c.board);
    plat::outDword(0xCF8, 0x80002000u | 0x14);  // the control aperture of 00:04.0
    const uint32_t ctrl = plat::inDword(0xCFC) & ~0x3FFFu;
    plat::benchMachine().memWrite(ctrl + 0x3C10, 4, 0x00100009);
    EXPECT_EQ(c.readBack, plat::benchMachine().memRead(ctrl + 0x3C10, 4)) << c.board;
    (void)board;
  }
}

}  // namespace
