// Lines, trapezoids, blits, image dump and load: the register values and
// write orders the program gives the engine, and what the engine draws.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/engine/blit.h"
#include "vidcheck/engine/draw.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using vt::boardBench;

// Drives the drawing calls on simulated boards and checks them from two sides: the engine register
// writes they make, and the pixels that end up in the frame buffer. A test discovers a board, sets
// a mode, and starts a recording just before the call, so that set-up writes stay out of the
// comparison. Tests that read pixels back wait for the engine to go idle first. Dump and load
// share ioBuffer, so a load depends on what an earlier dump or allocation left there.
class Drawing : public vt::BenchTest {};
using vt::Write;

Write engine(uint32_t index, uint32_t value) { return {"engine", index, value}; }

TEST_F(Drawing, LineTermsAndWriteOrder) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  drawLine(0, 0, 10, 10, 0, 20, 15, 0);
  const auto w = writes("engine");
  ASSERT_EQ(8u, w.size());
  EXPECT_EQ(0u, w[0].index);
  EXPECT_EQ((std::vector<Write>{engine(0x16, 1), engine(0x2C, 10), engine(0x18, 10), engine(0x19, 0),
                                engine(0x1A, static_cast<uint32_t>(-10)), engine(0x22, 0x000A000A)}),
            std::vector<Write>(w.begin() + 1, w.begin() + 7));
  EXPECT_EQ(0x40u, w[7].index);
  EXPECT_EQ(0u, w[7].value & 0xF);  // opcode: line, open
  // The command word stored first at index 0 is repeated at 0x40 as the last write, after the
  // terms are in place.
  EXPECT_EQ(w[0].value, w[7].value);
  // Up and to the left: all three sign bits, and the bias of AR1.
  record();
  drawLine(2, 0, 20, 15, 0, 10, 10, 0);
  EXPECT_EQ(std::vector<uint32_t>{7}, values("engine", 0x16));
  // The slope is the same as before, so the term would be 0 again; the bias takes it to -1.
  EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(-1)}, values("engine", 0x19));
  EXPECT_EQ(2u, values("engine", 0x40).at(0) & 0xF);
}

TEST_F(Drawing, AutolinesAndRefusedKinds) {
  discover(boardBench("device_id = 0x0C60"));
  setUpMode(640, 8);
  record();
  // For this kind the end points go out as they are, y in the upper half and x in the lower: (1,
  // 2) is 0x00020001 and (30, 40) is 0x0028001E. No slope terms are computed.
  drawLine(3, 0, 1, 2, 0, 30, 40, 0);
  const auto w = writes("engine");
  // Quartz clears the autoline toggle first.
  ASSERT_EQ(5u, w.size());
  EXPECT_EQ(engine(0x17, 0xCAFE), w[0]);
  EXPECT_EQ(0u, w[1].index);
  EXPECT_EQ(engine(0x10, 0x00020001), w[2]);
  EXPECT_EQ(engine(0x11, 0x0028001E), w[3]);
  EXPECT_EQ(0x40u, w[4].index);
  record();
  EXPECT_EQ("ERROR: Line type not suported (opcod = 3h)\n", vt::printed([] { drawLine(4, 0, 0, 0, 0, 1, 1, 0); }));
  // The kind is refused before the first engine write, so no half-programmed line is left.
  EXPECT_TRUE(writes("engine").empty());
}

TEST_F(Drawing, RectanglesAndEmptyTrapezoids) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  drawTrap(1, 0, 0, 0, 0, 640, 480, 0, 0, 0, 640);
  const auto w = writes("engine");
  // A rectangle needs three writes, with none of the edge terms a slanted trapezoid sends. Here
  // bits 11 to 14 of the command are all set.
  ASSERT_EQ(3u, w.size());
  EXPECT_EQ(0u, w[0].index);
  EXPECT_EQ(4u, w[0].value & 0xF);
  EXPECT_EQ(0xFu << 11, w[0].value & (0xFu << 11));
  EXPECT_EQ(engine(0x22, 480), w[1]);
  // The right edge sits in the upper half and the left in the lower: 640 is 0x280. This is the
  // last write, with no separate one to 0x40 after it.
  EXPECT_EQ(engine(0x61, 0x02800000), w[2]);
  record();
  drawTrap(0, 0, 0, 100, 0, 50, 100, 0, 0, 0, 50);
  EXPECT_TRUE(writes().empty());
}

TEST_F(Drawing, TrapezoidEdgeTerms) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  // Left edge 82 -> 2 (left, steeper than a line per pixel), right 280 -> 240.
  drawTrap(0, 0, 82, 0, 0, 240, 120, 0, 2, 0, 280);
  const auto w = writes("engine");
  ASSERT_GE(w.size(), 8u);
  // Height 120 goes into 0x18 and 0x1E. The left edge moves 80 to the left: -80 in 0x1A and 120 -
  // 80 - 1 = 39 in 0x19. The right edge moves 40 to the left: -40 in 0x1D and 120 - 40 - 1 = 79 in
  // 0x1C. The value 0x22 has one direction bit set for each edge.
  EXPECT_EQ((std::vector<Write>{engine(0x18, 120), engine(0x19, 39), engine(0x1A, static_cast<uint32_t>(-80)),
                                engine(0x1C, 79), engine(0x1D, static_cast<uint32_t>(-40)), engine(0x1E, 120),
                                engine(0x16, 0x22)}),
            std::vector<Write>(w.begin() + 1, w.begin() + 8));
  // These are the edges at the top line, 280 and 82; the bottom positions enter only through the
  // terms above.
  EXPECT_EQ(std::vector<uint32_t>{280u << 16 | 82}, values("engine", 0x61));
}

TEST_F(Drawing, BlitTerms) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  bitblit(295, 215, 0, 0, 50, 50);
  // Source addresses count pixels from the start of the screen: 215 x 640 + 295 = 137895 for the
  // first pixel, and 49 more, 137944, for the last one on that line.
  EXPECT_EQ(std::vector<uint32_t>{137895}, values("engine", 0x1B));
  EXPECT_EQ(std::vector<uint32_t>{137944}, values("engine", 0x18));
  EXPECT_EQ(std::vector<uint32_t>{0}, values("engine", 0x16));
  EXPECT_EQ(std::vector<uint32_t>{50}, values("engine", 0x57));
  EXPECT_EQ(std::vector<uint32_t>{50}, values("engine", 0x17));
  // Marble copies with RSTR and source copy, then puts RPL back.
  const auto dwg = values("engine", 0x00);
  ASSERT_FALSE(dwg.empty());
  EXPECT_EQ(0u, (dwg.back() >> 4) & 7);
  // To the right of and below the source: from the last source line, right
  // to left, with a negative source step.
  record();
  bitblit(0, 0, 10, 10, 20, 20);
  EXPECT_EQ(std::vector<uint32_t>{5}, values("engine", 0x16));
  EXPECT_EQ(std::vector<uint32_t>{19 * 640 + 19}, values("engine", 0x1B));
  EXPECT_EQ(std::vector<uint32_t>{19 * 640}, values("engine", 0x18));
  EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(-640)}, values("engine", 0x1D));
  EXPECT_EQ(std::vector<uint32_t>{29}, values("engine", 0x24));
  record();
  // A width of zero draws nothing even though the height is 5.
  bitblit(1, 1, 2, 2, 0, 5);
  EXPECT_TRUE(writes().empty());
}

TEST_F(Drawing, JasperRevision0BlitOrder) {
  discover(boardBench("device_id = 0x0C51\nrevision = 0\nmemory_mb = 8"));
  setUpMode(640, 8);
  record();
  bitblit(295, 215, 0, 0, 50, 50);
  std::vector<uint32_t> order;
  for (const Write& w : writes("engine")) order.push_back(w.index);
  // Only the order of indexes is compared, not the values. The length goes to 0x17 and the command
  // to 0x40 in a write of its own, with four writes to index 7 on either side of it.
  EXPECT_EQ((std::vector<uint32_t>{0x16, 0x18, 0x1B, 0x1D, 0x2A, 0x2B, 0x24, 0x17, 7, 7, 7, 7, 0x40, 7, 7, 7, 7}),
            order);
}

// The blit copies the square the engine sees: the destination shows the
// source's pixels, even where the copy overlaps its source.
TEST_F(Drawing, BlitsCopyPixels) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  bench::FrameBuffer& fb = board().frameBuffer();
  // The pattern is written straight into the memory, without the engine. Its largest value is 59 +
  // 3 x 59 = 236, so nothing wraps within the 60 x 60 area.
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 60; ++x) fb.write(y * 640 + x, 1, (x + 3 * y) & 0xFF);
  bitblit(0, 0, 5, 7, 40, 30);
  // The pixels may be read only once the engine has finished the copy.
  waitEngineIdle();
  std::vector<uint32_t> want, copied;
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      want.push_back((x + 3 * y) & 0xFF);
      copied.push_back(fb.read((y + 7) * 640 + x + 5, 1) & 0xFF);
    }
  EXPECT_EQ(want, copied);
}

TEST_F(Drawing, DumpAndLoadWordCounts) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 16);
  // A dumped line is rounded up to whole 32-bit words: 33 bytes take 9 words, 50 pixels of two
  // bytes take 25, and 50 of three bytes take 38 (37.5 rounded up).
  EXPECT_EQ(90u, drawDump(0, 0, 33, 10, 7, 0));
  EXPECT_EQ(50u * 25, drawDump(0, 0, 50, 50, 7, 1));
  EXPECT_EQ(50u * 38, drawDump(0, 0, 50, 50, 7, 3));
  EXPECT_EQ(10u * 9, iloadDwordCount(0, 0, 33, 10, 2, 0, 0));
  // With the last argument set, lines are packed without padding: 330 bytes in one run make 83
  // words, against 10 x 9 = 90 when each line is rounded up.
  EXPECT_EQ(83u, iloadDwordCount(0, 0, 33, 10, 2, 0, 1));
  EXPECT_EQ(33u * 10, iloadDwordCount(0, 0, 33, 10, 7, 0, 0));
  // Here the count fits one bit per pixel: 33 bits need two words a line.
  EXPECT_EQ(10u * 2, iloadDwordCount(0, 0, 33, 10, 0, 2, 0));
  // 32-bit formats need 32 bits per pixel.
  EXPECT_EQ("We must have PW32 in BU32BGR or BU24xxx for IDUMP\n", vt::printed([] { EXPECT_EQ(1, doIdump(3, 0, 0, 8, 8)); }));
  EXPECT_EQ(1, doIdump(5, 0, 0, 8, 8));
  // The left and right limits are both 8, and the right one is exclusive, so the square is empty
  // and refused.
  EXPECT_EQ(1, doIdump(7, 8, 0, 8, 8));
}

TEST_F(Drawing, LoadWithoutADumpWritesNothing) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  // No dump has filled the buffer, so the result is the full word count instead of 0: 50 bytes a
  // line make 13 words, for two lines.
  EXPECT_EQ(2 * 13, doIload(0, 0, 0xC, 2, 0, 0, 50, 2));
  EXPECT_TRUE(values("engine", 0x40).empty());
  EXPECT_EQ(1, doIload(2, 0, 0xC, 2, 0, 0, 50, 2));
  // The right limit equals the left one, so an empty square is refused with 1.
  EXPECT_EQ(1, doIload(0, 0, 0xC, 2, 0, 0, 0, 2));
}

// The data words sent through the DMA window, from the trace.
std::vector<uint32_t> dataWords(const std::vector<std::string>& trace) {
  char dma[32];
  // The match is on the exact address where the window begins, taken from the current board, so
  // the captured trace must belong to that board. The written value is the last eight hex digits
  // of the line.
  std::snprintf(dma, sizeof dma, " mem w %08x d ", currentBoard->ctrlPhys);
  std::vector<uint32_t> out;
  for (const std::string& l : trace)
    if (l.find(dma) != std::string::npos) out.push_back(static_cast<uint32_t>(std::stoul(l.substr(l.size() - 8), nullptr, 16)));
  return out;
}

TEST_F(Drawing, LoadLongerThanTheDumpSendsTheBufferAgain) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  ASSERT_EQ(1, allocateBuffer(4));
  // The four bytes within a word are equal, so the pixel checks below do not depend on byte order.
  for (uint32_t i = 0; i < 4; ++i) ioBuffer[i] = 0x11111111 * (i + 1);
  std::vector<std::string> trace;
  machine().trace.capture(&trace);
  // Twelve pixels on two lines need 2 x 3 = 6 words, but the buffer holds 4. After the message the
  // load carries on from the start of the buffer and still returns 0.
  EXPECT_EQ("...size mistmatch\n", vt::printed([] { EXPECT_EQ(0, doIload(0, 0, 0xC, 2, 0, 0, 12, 2)); }));
  EXPECT_EQ((std::vector<uint32_t>{0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x11111111, 0x22222222}),
            dataWords(trace));
  waitEngineIdle();
  EXPECT_EQ(0x11u, board().frameBuffer().read(0, 1) & 0xFF);
  // The second line is made of words 4, 5 and 6, so its pixel 4 comes from word 5, which is the
  // first buffer word sent again.
  EXPECT_EQ(0x11u, board().frameBuffer().read(640 + 4, 1) & 0xFF);
  // Pixel 12 is the first one right of the square and must stay untouched.
  EXPECT_EQ(0u, board().frameBuffer().read(12, 1) & 0xFF);
}

// The square dumped and loaded elsewhere arrives whole: by the manual dump
// (Marble) and through the engine (Jasper revision 0), at every pixel width.
TEST_F(Drawing, DumpThenLoadCopiesTheSquare) {
  for (const char* keys : {"device_id = 0x0C41", "device_id = 0x0C51\nrevision = 0\nmemory_mb = 8"})
    for (uint32_t pw : {8u, 16u, 24u, 32u}) {
      SCOPED_TRACE(testing::Message() << keys << " at " << pw);
      discover(boardBench(keys));
      setUpMode(640, pw);
      // The board's pitch is in pixels, while the frame buffer is addressed in bytes here.
      const uint32_t bytes = (pw + 7) / 8, pitch = currentBoard->pitch * bytes;
      bench::FrameBuffer& fb = board().frameBuffer();
      for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t i = 0; i < 11 * bytes; ++i) fb.write(y * pitch + 20 * bytes + i, 1, (7 * i + 31 * y + 1) & 0xFF);
      // The square is 11 pixels wide, an odd width on purpose for the word rounding: a line has
      // 11, 22 or 33 bytes at 8, 16 and 24 bits, none a multiple of four. Right and bottom limits
      // are exclusive.
      EXPECT_EQ(0, doIdump(7, 20, 0, 31, 12));
      EXPECT_EQ(0, doIload(0, 0, 0xC, 2, 100, 50, 111, 62));
      waitEngineIdle();
      std::vector<uint32_t> want, loaded;
      for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t i = 0; i < 11 * bytes; ++i) {
          want.push_back((7 * i + 31 * y + 1) & 0xFF);
          loaded.push_back(fb.read((50 + y) * pitch + 100 * bytes + i, 1) & 0xFF);
        }
      EXPECT_EQ(want, loaded);
      // The padding bytes at the end of a line must not spill into the pixel to the right of the
      // loaded square.
      EXPECT_EQ(0u, fb.read(50 * pitch + 111 * bytes, 1) & 0xFF);
    }
}

}  // namespace
