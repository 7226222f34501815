// The drawing engine model: lines and autolines, trapezoids, blits in all
// four directions, raster operations, plane mask, transparency, clipping,
// 24-bit packing, image load and dump through the data port, the FIFO and
// the busy time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "bench/devices/orb/drawing_engine.h"

namespace {

using bench::DrawingEngine;

enum : uint32_t {
  DWGCTL = 0x00, MACCESS = 0x01, PLNWT = 0x07, BGCOLOR = 0x08, FGCOLOR = 0x09, XYSTART = 0x10, XYSTOP = 0x11,
  SIGNS = 0x16, LEN = 0x17, AR0 = 0x18, AR1 = 0x19, AR2 = 0x1A, AR3 = 0x1B, AR4 = 0x1C, AR5 = 0x1D, AR6 = 0x1E,
  CLIPXBOUND = 0x20, FILLXBOUND = 0x21, YDSTCOUNT = 0x22, PITCH = 0x23, YDEST = 0x24, YDSTORG = 0x25,
  CLIPTOP = 0x26, CLIPBOTTOM = 0x27, CLIPLEFT = 0x28, CLIPRIGHT = 0x29, FILLLEFT = 0x2A, FILLRIGHT = 0x2B,
  XDEST = 0x2C, START = 0x40,
};
// DWGCTL: solid, AR and SIGNS zero for rectangles, source copy.
constexpr uint32_t kSolid = 1u << 11 | 1u << 14, kRect = 4 | kSolid | 3u << 12, kCopy = 0xCu << 16, kRstr = 1u << 4;
constexpr uint32_t kPitch = 64;

class Engine : public testing::Test {
 protected:
  void SetUp() override { make(false); }
  void make(bool dropsLastPixel) {
    DrawingEngine::Wiring w;
    w.dropsLastPixel = dropsLastPixel;
    make(w);
  }
  void make(DrawingEngine::Wiring w) {
    w.clock = &clock_;
    w.memory = &memory_;
    w.drew = [this](const std::string& what) { drawn_.push_back(what); };
    engine_ = std::make_unique<DrawingEngine>(w);
    surface(0, kPitch);
  }
  // Pixel-width code (0 8, 1 16, 2 32, 3 24 bits), pitch, no origin, no clip, all planes.
  void surface(uint32_t code, uint32_t pitch) {
    set(MACCESS, code);
    set(PITCH, pitch);
    set(YDSTORG, 0);
    set(PLNWT, ~0u);
    clip(0, 0, 2047, 4095);
  }
  void clip(int left, int top, int right, int bottom) {
    set(CLIPLEFT, static_cast<uint32_t>(left));
    set(CLIPRIGHT, static_cast<uint32_t>(right));
    set(CLIPTOP, static_cast<uint32_t>(top) * kPitch);
    set(CLIPBOTTOM, static_cast<uint32_t>(bottom) * kPitch + kPitch - 1);
  }
  void set(uint32_t reg, uint32_t value) { engine_->writeRegister(reg, value); }
  void start(uint32_t reg, uint32_t value) { engine_->writeRegister(START + reg, value); }
  // Runs the clock until the engine is idle.
  void settle() {
    for (int i = 0; i < 100000 && engine_->busy(); ++i) clock_.advance(1000);
    ASSERT_FALSE(engine_->busy());
  }
  uint8_t at(uint32_t x, uint32_t y) const { return static_cast<uint8_t>(memory_.read(y * kPitch + x, 1)); }
  void rectangle(uint32_t dwg, int x0, int y0, int x1, int y1) {
    set(DWGCTL, dwg);
    set(YDSTCOUNT, static_cast<uint32_t>(y0) << 16 | static_cast<uint32_t>(y1 - y0));
    start(FILLXBOUND, static_cast<uint32_t>(x1) << 16 | static_cast<uint32_t>(x0));
    settle();
  }
  // The pixels of value `v` in the top-left 64 x 64.
  std::set<std::pair<int, int>> pixelsOf(uint8_t v) const {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) == v) out.insert({x, y});
    return out;
  }
  void clear() { std::memset(memory_.data(), 0, memory_.size()); }
  void autoline(uint32_t opcode, int x0, int y0, int x1, int y1) {
    set(DWGCTL, opcode | kSolid | kCopy);
    set(XYSTART, static_cast<uint32_t>(y0) << 16 | (static_cast<uint32_t>(x0) & 0xFFFF));
    set(XYSTOP, static_cast<uint32_t>(y1) << 16 | (static_cast<uint32_t>(x1) & 0xFFFF));
    start(DWGCTL, opcode | kSolid | kCopy);
    settle();
  }
  // A line with the terms a program computes from its end points.
  void line(uint32_t opcode, int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0), major = std::max(dx, dy), minor = std::min(dx, dy);
    const bool up = y1 < y0;
    set(DWGCTL, opcode | kSolid | kCopy);
    set(SIGNS, (dx >= dy ? 1u : 0u) | (x1 < x0 ? 2u : 0u) | (up ? 4u : 0u));
    set(XDEST, static_cast<uint32_t>(x0));
    set(AR0, static_cast<uint32_t>(2 * minor));
    set(AR1, static_cast<uint32_t>(2 * minor - major - (up ? 1 : 0)));
    set(AR2, static_cast<uint32_t>(2 * minor - 2 * major));
    set(YDSTCOUNT, static_cast<uint32_t>(y0) << 16 | static_cast<uint32_t>(major));
    start(DWGCTL, opcode | kSolid | kCopy);
    settle();
  }

  bench::Clock clock_;
  bench::FrameBuffer memory_{1u << 20, 0, {}};
  std::unique_ptr<DrawingEngine> engine_;
  std::vector<std::string> drawn_;
};

TEST_F(Engine, AWorkedLineStepsAsItsErrorTermSays) {
  set(FGCOLOR, 0x55);
  line(2, 10, 10, 20, 15);
  const std::set<std::pair<int, int>> want = {{10, 10}, {11, 11}, {12, 11}, {13, 12}, {14, 12}, {15, 13},
                                              {16, 13}, {17, 14}, {18, 14}, {19, 15}, {20, 15}};
  EXPECT_EQ(want, pixelsOf(0x55));
  EXPECT_EQ(std::vector<std::string>{"line-closed"}, drawn_);
}

// In every direction: a closed line ends exactly at its end point with one
// pixel per step of the major axis, each pixel next to the one before; the
// open line is the same without its end point; an autoline draws the same
// pixels as the line of its kind.
TEST_F(Engine, LinesAndAutolinesInEveryDirection) {
  std::mt19937 random(3);
  for (int n = 0; n < 60; ++n) {
    const int x0 = 20 + static_cast<int>(random() % 24), y0 = 20 + static_cast<int>(random() % 24);
    const int x1 = 20 + static_cast<int>(random() % 24), y1 = 20 + static_cast<int>(random() % 24);
    SCOPED_TRACE(testing::Message() << x0 << "," << y0 << " to " << x1 << "," << y1);
    const int major = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    set(FGCOLOR, 1);
    clear();
    line(2, x0, y0, x1, y1);
    const auto closed = pixelsOf(1);
    EXPECT_EQ(static_cast<size_t>(major + 1), closed.size());
    EXPECT_TRUE(closed.count({x0, y0}) && closed.count({x1, y1}));
    for (const auto& [x, y] : closed) {
      bool neighbour = closed.size() == 1;
      for (const auto& [u, v] : closed) neighbour = neighbour || (std::abs(u - x) <= 1 && std::abs(v - y) <= 1 && (u != x || v != y));
      EXPECT_TRUE(neighbour);
    }
    clear();
    line(0, x0, y0, x1, y1);
    auto open = closed;
    open.erase({x1, y1});
    EXPECT_EQ(open, pixelsOf(1));
    clear();
    autoline(3, x0, y0, x1, y1);
    EXPECT_EQ(closed, pixelsOf(1));
    clear();
    autoline(1, x0, y0, x1, y1);
    EXPECT_EQ(open, pixelsOf(1));
  }
}

TEST_F(Engine, TheFaultDropsTheEndPointOfClosedLinesOnly) {
  make(true);
  set(FGCOLOR, 1);
  line(2, 10, 10, 20, 15);
  EXPECT_EQ(10u, pixelsOf(1).size());
  EXPECT_FALSE(pixelsOf(1).count({20, 15}));
  clear();
  autoline(3, 10, 10, 20, 15);
  EXPECT_EQ(10u, pixelsOf(1).size());
  clear();
  line(0, 10, 10, 20, 15);
  EXPECT_EQ(10u, pixelsOf(1).size());
}

// Left edge from 10 down to the left, right edge from 20 to the right, both
// one pixel per line: line k is filled over [10 - k, 20 + k).
TEST_F(Engine, TrapezoidEdgesMoveByTheirErrorTerms) {
  set(FGCOLOR, 7);
  const int dy = 8;
  set(DWGCTL, 4 | kSolid | kCopy);
  set(AR0, dy);
  set(AR1, static_cast<uint32_t>(-8 + dy - 1));
  set(AR2, static_cast<uint32_t>(-8));
  set(AR4, static_cast<uint32_t>(-8));
  set(AR5, static_cast<uint32_t>(-8));
  set(AR6, dy);
  set(SIGNS, 2);
  set(YDSTCOUNT, 5u << 16 | dy);
  start(FILLXBOUND, 20u << 16 | 10);
  settle();
  for (int k = 0; k < dy; ++k)
    for (int x = 0; x < 40; ++x)
      EXPECT_EQ(x >= 10 - k && x < 20 + k ? 7 : 0, at(static_cast<uint32_t>(x), 5u + static_cast<uint32_t>(k)))
          << x << "," << k;
  EXPECT_EQ(0, at(10, 4));
  EXPECT_EQ(0, at(10, 5 + dy));
  EXPECT_EQ(std::vector<std::string>{"trap"}, drawn_);
}

TEST_F(Engine, RectanglesClipAndWidths) {
  // A rectangle larger than the clip writes only inside it.
  clip(4, 2, 9, 5);
  set(FGCOLOR, 0xEE);
  rectangle(kRect | kCopy, 0, 0, 20, 10);
  EXPECT_EQ(24u, pixelsOf(0xEE).size());
  EXPECT_EQ(0xEE, at(4, 2));
  EXPECT_EQ(0xEE, at(9, 5));
  EXPECT_EQ(0, at(10, 5));
  EXPECT_EQ(0, at(9, 6));
  // 24 bits packed: pixel n at byte 3n.
  clear();
  surface(3, kPitch);
  set(FGCOLOR, 0xAA112233);
  rectangle(kRect | kCopy, 1, 0, 3, 1);
  const uint8_t want[10] = {0, 0, 0, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0};
  EXPECT_EQ(0, std::memcmp(want, memory_.data(), sizeof want));
  // 16 and 32 bits: the low bits of the colour.
  clear();
  surface(1, kPitch);
  rectangle(kRect | kCopy, 1, 0, 2, 1);
  EXPECT_EQ(0x2233u, memory_.read(2, 2) & 0xFFFF);
  EXPECT_EQ(0u, memory_.read(4, 2) & 0xFFFF);
  surface(2, kPitch);
  rectangle(kRect | kCopy, 1, 1, 2, 2);
  EXPECT_EQ(0xAA112233u, memory_.read(kPitch * 4 + 4, 4));
}

TEST_F(Engine, RasterOperationsAndPlaneMask) {
  struct Case {
    uint32_t bop;
    uint8_t want;  // of source 0x66 over destination 0xAA
  };
  const Case cases[] = {{0x0, 0x00}, {0xF, 0xFF}, {0xC, 0x66}, {0xA, 0xAA}, {0x3, 0x99},
                        {0x6, 0xCC}, {0x8, 0x22}, {0xE, 0xEE}, {0x2, 0x88}, {0x4, 0x44}};
  for (const Case& c : cases) {
    set(FGCOLOR, 0xAA);
    rectangle(kRect | kCopy, 0, 0, 4, 1);
    set(FGCOLOR, 0x66);
    rectangle(kRect | kRstr | c.bop << 16, 0, 0, 4, 1);
    EXPECT_EQ(c.want, at(3, 0)) << "bop " << c.bop;
  }
  // RPL writes the source whatever the bop.
  rectangle(kRect | 0x0u << 16, 0, 0, 4, 1);
  EXPECT_EQ(0x66, at(0, 0));
  // The plane mask keeps the bits it clears, per byte lane.
  set(FGCOLOR, 0xFF);
  rectangle(kRect | kCopy, 0, 1, 4, 2);
  set(FGCOLOR, 0);
  set(PLNWT, 0x0F0F00FF);
  rectangle(kRect | kCopy, 0, 1, 4, 2);
  EXPECT_EQ(0x00, at(0, 1));
  EXPECT_EQ(0xFF, at(1, 1));
  EXPECT_EQ(0xF0, at(2, 1));
  EXPECT_EQ(0xF0, at(3, 1));
}

// An overlapping copy in each direction gives what copying from an untouched
// source gives.
TEST_F(Engine, OverlappingBlitsInAllFourDirections) {
  const int w = 12, h = 10, sx = 20, sy = 20;
  for (int dx : {-3, 3})
    for (int dy : {-2, 2}) {
      SCOPED_TRACE(testing::Message() << dx << "," << dy);
      for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < kPitch; ++x) memory_.write(y * kPitch + x, 1, (x * 7 + y * 13) & 0xFF);
      std::vector<uint8_t> before(memory_.data(), memory_.data() + 64 * kPitch);
      const int tx = sx + dx, ty = sy + dy;
      const bool rightToLeft = tx > sx, bottomUp = ty > sy;
      int ar3 = (bottomUp ? sy + h - 1 : sy) * static_cast<int>(kPitch) + sx, ar0 = ar3 + w - 1;
      if (rightToLeft) std::swap(ar0, ar3);
      set(DWGCTL, 8 | 1u << 14 | kCopy);
      set(SIGNS, (rightToLeft ? 1u : 0u) | (bottomUp ? 4u : 0u));
      set(AR0, static_cast<uint32_t>(ar0));
      set(AR3, static_cast<uint32_t>(ar3));
      set(AR5, static_cast<uint32_t>(bottomUp ? -static_cast<int>(kPitch) : static_cast<int>(kPitch)));
      set(FILLLEFT, static_cast<uint32_t>(tx));
      set(FILLRIGHT, static_cast<uint32_t>(tx + w - 1));
      set(YDEST, static_cast<uint32_t>(bottomUp ? ty + h - 1 : ty));
      start(LEN, h);
      settle();
      std::vector<uint32_t> want, after;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < static_cast<int>(kPitch); ++x) {
          const bool inside = x >= tx && x < tx + w && y >= ty && y < ty + h;
          const int from = inside ? (y - dy) * static_cast<int>(kPitch) + x - dx : y * static_cast<int>(kPitch) + x;
          want.push_back(before[static_cast<size_t>(from)]);
          after.push_back(at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
        }
      EXPECT_EQ(want, after);
    }
}

TEST(EngineLinks, AnEngineWithoutItsClockMemoryOrDisplayIsRefused) {
  bench::Clock clock;
  bench::FrameBuffer memory(4096, 0, {});
  DrawingEngine::Wiring w;
  w.clock = &clock;
  w.memory = &memory;
  EXPECT_THROW(DrawingEngine{w}, std::invalid_argument);  // nothing told of what it drew
  w.drew = [](const std::string&) {};
  w.memory = nullptr;
  EXPECT_THROW(DrawingEngine{w}, std::invalid_argument);
  w.memory = &memory;
  EXPECT_NO_THROW(DrawingEngine{w});
}

TEST_F(Engine, TransparentBlitKeepsBackgroundColouredSourcePixels) {
  for (uint32_t x = 0; x < 4; ++x) memory_.write(x, 1, x == 2 ? 9 : 5);
  set(BGCOLOR, 9);
  set(DWGCTL, 8 | 1u << 14 | kCopy | 1u << 30);
  set(SIGNS, 0);
  set(AR3, 0);
  set(AR5, kPitch);
  set(FILLLEFT, 0);
  set(FILLRIGHT, 3);
  set(YDEST, 1);
  start(LEN, 1);
  settle();
  EXPECT_EQ(5, at(1, 1));
  EXPECT_EQ(0, at(2, 1));
  EXPECT_EQ(5, at(3, 1));
}

// An image load takes each line packed and padded to a whole word and writes
// only the rectangle; the FIFO counts the words waiting.
TEST_F(Engine, ImageLoadWritesTheRectangleNotThePadding) {
  std::memset(memory_.data(), 0xEE, 4 * kPitch);
  set(DWGCTL, 9 | 3u << 13 | kCopy | 2u << 25);
  set(FILLXBOUND, 6u << 16 | 2);
  set(YDEST, 1);
  start(LEN, 2);
  EXPECT_TRUE(engine_->busy());
  // Five pixels per line: two words, the last three bytes padding.
  for (uint32_t word : {0x04030201u, 0xDDCCBB05u, 0x14131211u, 0xDDCCBB15u}) engine_->writeData(word);
  settle();
  const uint8_t line1[8] = {0xEE, 0xEE, 1, 2, 3, 4, 5, 0xEE}, line2[8] = {0xEE, 0xEE, 0x11, 0x12, 0x13, 0x14, 0x15, 0xEE};
  EXPECT_EQ(0, std::memcmp(line1, memory_.data() + kPitch, 8));
  EXPECT_EQ(0, std::memcmp(line2, memory_.data() + 2 * kPitch, 8));
  EXPECT_EQ(0xEE, at(2, 0));
  EXPECT_EQ(0xEE, at(2, 3));
  // The picture changes as each line arrives.
  EXPECT_EQ((std::vector<std::string>{"iload", "iload"}), drawn_);
}

// Image dumps of 16-bit pixels from x = 4 of lines 5 on (0x100.. on line 5,
// 0x200.. on line 6), format 7; the words read while polling.
class ImageDump : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    surface(1, kPitch);
    for (uint32_t i = 0; i < 3; ++i) memory_.write(kPitch * 2 * 5 + 2 * (4 + i), 2, 0x100 + i);
    for (uint32_t i = 0; i < 3; ++i) memory_.write(kPitch * 2 * 6 + 2 * (4 + i), 2, 0x200 + i);
  }
  void startDump(uint32_t fillXBound, uint32_t lines) {
    set(DWGCTL, 0xA | 3u << 13 | kCopy | 7u << 25);
    set(FILLXBOUND, fillXBound);
    set(AR3, 5 * kPitch + 4);
    set(AR5, kPitch);
    set(YDSTCOUNT, 5u << 16 | lines);
    start(DWGCTL, 0xA | 3u << 13 | kCopy | 7u << 25);
  }
  std::vector<uint32_t> readWords(size_t count) {
    std::vector<uint32_t> words;
    for (int polls = 0; polls < 1000 && words.size() < count; ++polls) {
      clock_.advance(100);
      if (engine_->fifoStatus() & 1u << 9) words.push_back(engine_->readData());
    }
    return words;
  }
};

// A dump offers the rectangle line by line, padded to whole words, as bit 9
// of the FIFO status says; the engine is busy until the last word is read.
TEST_F(ImageDump, OffersTheWordsInOrder) {
  EXPECT_FALSE(engine_->fifoStatus() & 1u << 9);
  startDump(2u << 16, 2);
  EXPECT_EQ((std::vector<uint32_t>{0x01010100, 0x00000102, 0x02010200, 0x00000202}), readWords(4));
  clock_.advance(100);
  EXPECT_FALSE(engine_->busy());
  EXPECT_FALSE(engine_->fifoStatus() & 1u << 9);
}

// A dump of 65536 x 65535 pixels (16 GB of words) offers its first words as
// soon as a small one does: the engine reads a line when the host gets to it.
TEST_F(ImageDump, HugeRectangleIsReadLineByLine) {
  EXPECT_EXIT(
      {
        alarm(20);
        startDump(32767u << 16 | 0x8000u, 0xFFFF);
        const std::vector<uint32_t> words = readWords(2);
        const bool first = words.size() == 2 && words[0] == 0x01010100 && words[1] == 0x00000102;
        std::exit(first && engine_->busy() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Writes behind a running operation wait in the FIFO and take effect after
// it; a full FIFO holds the writer until the engine frees an entry.
TEST_F(Engine, WritesQueueBehindABusyEngine) {
  set(FGCOLOR, 1);
  set(DWGCTL, kRect | kCopy);
  set(YDSTCOUNT, 0u << 16 | 64);
  start(FILLXBOUND, 64u << 16);
  const uint64_t started = clock_.ns();
  EXPECT_TRUE(engine_->busy());
  set(FGCOLOR, 2);
  start(FILLXBOUND, 8u << 16);
  EXPECT_EQ(DrawingEngine::kFifoEntries - 2, engine_->fifoStatus() & 0x7F);
  EXPECT_EQ(0, at(0, 0));  // the fill lands while the engine is busy
  for (size_t i = 0; i < DrawingEngine::kFifoEntries; ++i) set(BGCOLOR, static_cast<uint32_t>(i));
  EXPECT_GT(clock_.ns(), started);  // the 65th entry waited for the fill
  settle();
  EXPECT_EQ(2, at(0, 0));
  EXPECT_EQ(1, at(8, 0));
  // The busy time grows with the pixels: 64 x 64 pixels take longer than 8 x 64.
  const uint64_t t0 = clock_.ns();
  rectangle(kRect | kCopy, 0, 0, 64, 64);
  const uint64_t big = clock_.ns() - t0, t1 = clock_.ns();
  rectangle(kRect | kCopy, 0, 0, 8, 64);
  EXPECT_GT(big, 2 * (clock_.ns() - t1));
  EXPECT_GE(big, 64 * 64 * DrawingEngine::kPixelNs);
}

TEST_F(Engine, CompoundRegistersSetTheirParts) {
  set(CLIPXBOUND, 0x02FF0010);
  set(FILLXBOUND, 0x01230045);
  set(YDSTCOUNT, 0xFFFE0009);
  clock_.advance(10);
  EXPECT_EQ(0x10u, engine_->reg(CLIPLEFT));
  EXPECT_EQ(0x2FFu, engine_->reg(CLIPRIGHT));
  EXPECT_EQ(0x45u, engine_->reg(FILLLEFT));
  EXPECT_EQ(0x123u, engine_->reg(FILLRIGHT));
  EXPECT_EQ(0xFFFFFFFEu, engine_->reg(YDEST));
  EXPECT_EQ(9u, engine_->reg(LEN));
}

}  // namespace

// The pixels land while the engine is busy: halfway through a fill its top
// lines are there and its bottom lines are not; at the end all are.
TEST_F(Engine, PixelsLandWhileTheEngineIsBusy) {
  set(FGCOLOR, 7);
  set(DWGCTL, kRect | kCopy);
  set(YDSTCOUNT, 0u << 16 | 64);
  start(FILLXBOUND, 64u << 16);
  EXPECT_TRUE(pixelsOf(7).empty());
  uint64_t busyFor = 0;
  for (; engine_->busy(); busyFor += 100) clock_.advance(100);
  // A second fill, observed halfway.
  clear();
  set(FGCOLOR, 9);
  start(FILLXBOUND, 64u << 16);
  clock_.advance(busyFor / 2);
  EXPECT_TRUE(engine_->busy());
  EXPECT_EQ(9, at(0, 0));
  EXPECT_EQ(0, at(63, 63));
  EXPECT_FALSE(drawn_.empty());
  settle();
  EXPECT_EQ(64u * 64u, pixelsOf(9).size());
}

// With a horizon on the clock (the end of a fuzzer's budget) an operation
// is the same up to it, pixels landed and busy alike, but its rows past it
// are not worked out: the cost of a huge fill stops at the horizon.
TEST_F(Engine, NothingPastTheClocksHorizonIsWorkedOut) {
  set(FGCOLOR, 7);
  set(DWGCTL, kRect | kCopy);
  set(YDSTCOUNT, 0u << 16 | 64);
  start(FILLXBOUND, 64u << 16);
  uint64_t busyFor = 0;
  for (; engine_->busy(); busyFor += 100) clock_.advance(100);
  const auto halfway = [&](uint8_t colour) {
    clear();
    set(FGCOLOR, colour);
    start(FILLXBOUND, 64u << 16);
    clock_.advance(busyFor / 2);
    return std::make_pair(engine_->busy(), pixelsOf(colour).size());
  };
  const auto unbounded = halfway(9);
  settle();
  clock_.setHorizon(clock_.ns() + busyFor / 2 + 1000);
  const auto bounded = halfway(9);
  EXPECT_TRUE(bounded.first);
  EXPECT_EQ(unbounded, bounded);
  settle();
  EXPECT_LT(pixelsOf(9).size(), 64u * 64u) << "rows past the horizon were worked out";
  EXPECT_GE(pixelsOf(9).size(), bounded.second);
}

// A right-to-left blit lands its pixels in the order the engine writes them
// (line after line, each from its right end), a few at a time while busy,
// at every pixel width; at the end the destination holds the source.
TEST_F(Engine, RightToLeftBlitsLandPixelByPixelInWritingOrder) {
  const int w = 60, h = 4, sy = 0, ty = 10, tx = 2;
  for (uint32_t code : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(code);
    const uint32_t bytes = code == 0 ? 1 : code == 1 ? 2 : code == 2 ? 4 : 3;
    surface(code, kPitch);
    clear();
    const auto address = [&](int x, int y) { return static_cast<uint32_t>((y * static_cast<int>(kPitch) + x)) * bytes; };
    const uint32_t mask = bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1;
    const auto pixel = [&](uint32_t at) { return memory_.read(at, 4) & mask; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) memory_.write(address(x, sy + y), 1, static_cast<uint32_t>(1 + (x * 7 + y * 13) % 200));
    // The pixels in writing order, each with the value of its source.
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (int y = 0; y < h; ++y)
      for (int x = w - 1; x >= 0; --x)
        order.push_back({address(tx + x, ty + y), pixel(address(x, sy + y))});
    set(DWGCTL, 8 | 1u << 14 | kCopy);
    set(SIGNS, 1);
    set(AR0, static_cast<uint32_t>(sy * static_cast<int>(kPitch)));
    set(AR3, static_cast<uint32_t>(sy * static_cast<int>(kPitch) + w - 1));
    set(AR5, kPitch);
    set(FILLLEFT, static_cast<uint32_t>(tx));
    set(FILLRIGHT, static_cast<uint32_t>(tx + w - 1));
    set(YDEST, static_cast<uint32_t>(ty));
    start(LEN, h);
    std::set<size_t> partial;
    while (engine_->busy()) {
      size_t landed = 0;
      while (landed < order.size() && pixel(order[landed].first) == order[landed].second) ++landed;
      for (size_t i = landed; i < order.size(); ++i)
        ASSERT_EQ(0u, pixel(order[i].first)) << "pixel " << i << " landed before pixel " << landed;
      partial.insert(landed);
      clock_.advance(50);
    }
    for (const auto& [at, value] : order) EXPECT_EQ(value, pixel(at));
    // Pieces landed at several times, some of them inside a line.
    EXPECT_GE(partial.size(), 2u);
    EXPECT_TRUE(std::any_of(partial.begin(), partial.end(), [&](size_t n) { return n % w != 0; }));
  }
}

// While nothing looks, an operation's writes wait in the memory as it
// worked them out and the bus cannot reach the memory in place; a look at any
// moment shows exactly what a look at every step shows then: the writes
// landed so far over what the memory held. Fills, rows that read what they
// overwrite, single pixels of a line, an overlapping blit (it reads its own
// writes) and an image load, at several pixel widths.
TEST_F(Engine, AnOperationNobodyWatchesLooksAsAWatchedOneAtAnyTime) {
  struct Op {
    const char* name;
    uint32_t code;  // pixel width
    std::function<void()> start;
  };
  const Op ops[] = {
      {"fill", 0, [&] {
         set(FGCOLOR, 7);
         set(DWGCTL, kRect | kCopy);
         set(YDSTCOUNT, 3u << 16 | 40);
         start(FILLXBOUND, 50u << 16 | 5);
       }},
      {"xor rectangle", 1, [&] {
         set(FGCOLOR, 0x5A5A);
         set(DWGCTL, kRect | kRstr | 0x6u << 16);
         set(YDSTCOUNT, 2u << 16 | 30);
         start(FILLXBOUND, 40u << 16 | 1);
       }},
      {"line", 3, [&] {
         set(DWGCTL, 1 | kSolid | kCopy);
         set(FGCOLOR, 0x123456);
         set(XYSTART, 2u << 16 | 1);
         start(XYSTOP, 60u << 16 | 50);
       }},
      {"overlapping blit", 2, [&] {
         set(DWGCTL, 8 | 1u << 14 | kCopy);
         set(SIGNS, 0);
         set(AR3, 0);
         set(AR5, kPitch);
         set(FILLXBOUND, 40u << 16 | 3);
         set(YDEST, 1);
         start(LEN, 30);
       }},
      {"image load", 1, [&] {
         set(DWGCTL, 9 | 3u << 13 | kCopy | 2u << 25);
         set(FILLXBOUND, 33u << 16 | 2);
         set(YDEST, 4);
         start(LEN, 20);
         for (uint32_t i = 0; i < 20 * 16; ++i) engine_->writeData(0x01020304u * (i + 1));
       }},
  };
  constexpr size_t kBytes = 64 * kPitch * 4;
  const auto look = [&] {
    const uint8_t* p = memory_.data();
    return std::vector<uint8_t>(p, p + kBytes);
  };
  const auto begin = [&](const Op& op) {
    surface(op.code, kPitch);
    for (size_t i = 0; i < kBytes; ++i) memory_.data()[i] = static_cast<uint8_t>(i * 7 + i / 251);
    op.start();
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Watched: a look every 100 ns.
    begin(op);
    std::vector<std::vector<uint8_t>> seen;
    while (engine_->busy()) {
      seen.push_back(look());
      clock_.advance(100);
    }
    seen.push_back(look());
    ASSERT_GE(seen.size(), 4u);
    ASSERT_NE(seen.front(), seen.back());
    // Unwatched until step k.
    for (size_t k : {size_t{0}, seen.size() / 3, seen.size() / 2, seen.size() - 2, seen.size() - 1}) {
      SCOPED_TRACE(k);
      begin(op);
      EXPECT_EQ(nullptr, memory_.plain()) << "the bus reaches held writes in place";
      for (size_t i = 0; i < k; ++i) clock_.advance(100);
      EXPECT_TRUE(seen[k] == look());
      EXPECT_NE(nullptr, memory_.plain());
      // ...and from then on watched.
      for (size_t i = k + 1; i < seen.size(); ++i) {
        clock_.advance(100);
        ASSERT_TRUE(seen[i] == look()) << "step " << i;
      }
      EXPECT_FALSE(engine_->busy());
    }
    // Unwatched to the end.
    begin(op);
    settle();
    EXPECT_NE(nullptr, memory_.plain());
    EXPECT_TRUE(seen.back() == look());
  }
}

// Busy time follows the graphics clock; without a clock the engine stays
// busy and draws nothing, and finishes once its clock runs.
// A patterned trapezoid whose right edge runs 131072 pixels further every
// line: only the part inside the clip is drawn, and the engine is busy for
// every pixel of the spans, as the hardware walks them, without the bench
// taking a step per pixel. (Found by device_access_fuzz: the span loop ran
// for hours.) Run in a child with an alarm so that such a loop fails here.
TEST_F(Engine, RunawayTrapezoidEdgesAreClippedNotWalked) {
  EXPECT_EXIT(
      {
        alarm(20);
        clip(0, 0, 63, 4095);
        set(FGCOLOR, 7);
        set(0x0C, ~0u);  // PATTERN0..1: every pixel foreground
        set(0x0D, ~0u);
        set(DWGCTL, 4 | kCopy);
        set(AR4, 0);
        set(AR6, 1);
        set(AR5, static_cast<uint32_t>(-131072) & 0x3FFFF);
        const uint64_t lines = 1024;
        set(YDSTCOUNT, 5u << 16 | lines);
        const uint64_t t0 = clock_.ns();
        start(FILLXBOUND, 20u << 16 | 10);
        // The edge moves after each line from the second on: line k spans
        // 10 .. 20 + 131072 (k - 1), 8 ns a pixel.
        const uint64_t pixels = lines * 10 + 131072 * (lines - 1) * (lines - 2) / 2;
        clock_.advanceTo(t0 + pixels * DrawingEngine::kPixelNs * 99 / 100);
        const bool busyThrough = engine_->busy();
        clock_.advanceTo(t0 + pixels * DrawingEngine::kPixelNs * 101 / 100);
        bool drawn = !engine_->busy();
        for (uint32_t y : {5, 6}) drawn = drawn && at(10, y) == 7 && at(19, y) == 7 && at(9, y) == 0 && at(20, y) == 0;
        for (uint32_t y = 7; y < 12; ++y) drawn = drawn && at(10, y) == 7 && at(63, y) == 7 && at(9, y) == 0;
        std::exit(busyThrough && drawn ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A blit 65536 pixels wide and 65535 lines long into a 64 x 64 clip: the
// 64 x 64 pixels inside are copied, and the engine is busy for reading and
// touching every one of the 4.3 billion, without the bench walking them.
TEST_F(Engine, HugeBlitsAreClippedNotWalked) {
  EXPECT_EXIT(
      {
        alarm(20);
        clip(0, 0, 63, 63);
        for (uint32_t x = 0; x < 64; ++x) memory_.write(64000 + x, 1, 9);
        set(DWGCTL, 8 | 1u << 14 | kCopy);
        set(SIGNS, 0);
        set(AR3, 64000 - 32768);  // the source of destination x is 64000 + x
        set(AR5, 0);               // every line from the same source line
        set(FILLLEFT, static_cast<uint32_t>(-32768) & 0xFFFF);
        set(FILLRIGHT, 32767);
        set(YDEST, 0);
        const uint64_t t0 = clock_.ns();
        start(LEN, 0xFFFF);
        const uint64_t pixels = 65536ull * 0xFFFF;
        const uint64_t ns = pixels * (DrawingEngine::kPixelNs + DrawingEngine::kReadNs);
        clock_.advanceTo(t0 + ns * 99 / 100);
        const bool busyThrough = engine_->busy();
        clock_.advanceTo(t0 + ns * 101 / 100);
        bool copied = !engine_->busy() && at(0, 64) == 0;
        for (uint32_t y = 0; y < 64; ++y) copied = copied && at(0, y) == 9 && at(63, y) == 9;
        std::exit(busyThrough && copied ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Engine, BusyTimeFollowsTheGraphicsClock) {
  uint32_t kHz = DrawingEngine::kReferenceKHz;
  DrawingEngine::Wiring w;
  w.graphicsKHz = [&kHz] { return kHz; };
  make(w);
  auto timeOfFill = [&] {
    const uint64_t t0 = clock_.ns();
    rectangle(kRect | kCopy, 0, 0, 64, 64);
    return clock_.ns() - t0;
  };
  set(FGCOLOR, 1);
  const uint64_t atReference = timeOfFill();
  kHz = 2 * DrawingEngine::kReferenceKHz;
  engine_->clockChanged();
  const uint64_t atDouble = timeOfFill();
  EXPECT_NEAR(static_cast<double>(atReference) / 2, static_cast<double>(atDouble), 1000.0);
  EXPECT_GE(atReference, 64 * 64 * DrawingEngine::kPixelNs);

  clear();
  kHz = 0;
  engine_->clockChanged();
  set(FGCOLOR, 5);
  set(DWGCTL, kRect | kCopy);
  set(YDSTCOUNT, 0u << 16 | 64);
  start(FILLXBOUND, 64u << 16);
  clock_.advance(100'000'000);
  EXPECT_TRUE(engine_->busy());
  EXPECT_TRUE(pixelsOf(5).empty());
  kHz = DrawingEngine::kReferenceKHz;
  engine_->clockChanged();
  settle();
  EXPECT_EQ(64u * 64u, pixelsOf(5).size());
}

// The chip behaviours programs work around: on a chip that has one, the
// same register sequence draws the right picture only with the program's
// detour.
class ChipBehaviour : public Engine {
 protected:
  void withQuirks(DrawingEngine::Wiring::Quirks q) {
    DrawingEngine::Wiring w;
    w.quirks = q;
    make(w);
    clear();
  }
  uint16_t at16(uint32_t x, uint32_t y) const {
    return static_cast<uint16_t>(memory_.read(y * kPitch * 2 + 2 * x, 2));
  }
};

TEST_F(ChipBehaviour, MaccessTakesEffectWhenCommitted) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "with register 0x93" : "without");
    withQuirks({.maccessCommit = true});
    set(MACCESS, 1);  // 16 bits per pixel
    if (commit) set(0x93, 1);
    set(FGCOLOR, 0xABCDABCD);
    rectangle(kRect | kCopy, 0, 0, 4, 1);
    const bool right = at16(0, 0) == 0xABCD && at16(3, 0) == 0xABCD;
    EXPECT_EQ(commit, right);
  }
}

TEST_F(ChipBehaviour, AutolinesGoOnFromTheLastUntilLenIsCafe) {
  for (bool cafe : {false, true}) {
    SCOPED_TRACE(cafe ? "with LEN 0xCAFE" : "without");
    withQuirks({.autolineLatch = true});
    set(FGCOLOR, 1);
    autoline(3, 2, 2, 10, 2);
    if (cafe) set(LEN, 0xCAFE);
    set(FGCOLOR, 2);
    autoline(3, 2, 20, 10, 20);
    const bool right = pixelsOf(2).size() == 9 && at(2, 20) == 2 && at(10, 20) == 2;
    EXPECT_EQ(cafe, right);
  }
}

TEST_F(ChipBehaviour, ReplaceBlitsFillWithTheForegroundColour) {
  for (bool rstr : {false, true}) {
    SCOPED_TRACE(rstr ? "RSTR with source copy" : "RPL");
    withQuirks({.rplBlitFills = true});
    for (uint32_t x = 0; x < 8; ++x) memory_.write(x, 1, 0x40 + x);
    set(FGCOLOR, 0x77);
    set(DWGCTL, 8 | 1u << 14 | kCopy | (rstr ? kRstr : 0));
    set(SIGNS, 0);
    set(AR0, 7);
    set(AR3, 0);
    set(AR5, kPitch);
    set(FILLLEFT, 0);
    set(FILLRIGHT, 7);
    set(YDEST, 10);
    start(LEN, 1);
    settle();
    bool copied = true;
    for (uint32_t x = 0; x < 8; ++x) copied = copied && at(x, 10) == 0x40 + x;
    EXPECT_EQ(rstr, copied);
    if (!rstr) {
      EXPECT_EQ(8u, pixelsOf(0x77).size());
    }
  }
}

// The engine's dump loses the first word of every line; the frame buffer
// read directly (the program's detour) is exact.
TEST_F(ChipBehaviour, EngineDumpLosesTheFirstWordOfEachLine) {
  withQuirks({.dumpLosesFirstWord = true});
  surface(2, kPitch);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) memory_.write((y * kPitch + x) * 4, 4, 0x1000 * (y + 1) + x);
  set(DWGCTL, 0xA | 3u << 13 | kCopy | 7u << 25);
  set(FILLXBOUND, 2u << 16);
  set(AR3, 0);
  set(AR5, kPitch);
  set(YDSTCOUNT, 0u << 16 | 2);
  start(DWGCTL, 0xA | 3u << 13 | kCopy | 7u << 25);
  std::vector<uint32_t> words;
  for (int polls = 0; polls < 1000 && words.size() < 6; ++polls) {
    clock_.advance(100);
    if (engine_->fifoStatus() & 1u << 9) words.push_back(engine_->readData());
  }
  EXPECT_EQ((std::vector<uint32_t>{0x1001, 0x1002, 0, 0x2001, 0x2002, 0}), words);
  std::vector<uint32_t> direct;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) direct.push_back(memory_.read((y * kPitch + x) * 4, 4));
  EXPECT_EQ((std::vector<uint32_t>{0x1000, 0x1001, 0x1002, 0x2000, 0x2001, 0x2002}), direct);
}

// A DWGCTL write at its plain index starts the engine with what the other
// registers hold: writing it only as the start write (the detour) draws
// the one rectangle meant.
TEST_F(ChipBehaviour, PlainDwgctlWriteStartsTheEngine) {
  for (bool detour : {false, true}) {
    SCOPED_TRACE(detour ? "DWGCTL only at the start index" : "DWGCTL written plainly first");
    withQuirks({.dwgctlStarts = true});
    // Left over from an earlier operation: a rectangle at lines 30..39.
    set(YDSTCOUNT, 30u << 16 | 10);
    set(FILLXBOUND, 40u << 16 | 30);
    set(FGCOLOR, 3);
    if (!detour) set(DWGCTL, kRect | kCopy);
    settle();
    set(YDSTCOUNT, 0u << 16 | 4);
    set(FILLXBOUND, 4u << 16);
    start(DWGCTL, kRect | kCopy);
    settle();
    EXPECT_EQ(detour ? 16u : 16u + 100u, pixelsOf(3).size());
  }
}

// A fault of one engine unit changes what that unit draws and nothing else.
struct UnitFault {
  const char* unit;
  const char* kind;
  int bit, value;
  // Which of: closed line, open line, closed autoline, open autoline,
  // trapezoid, rectangle, raster rectangle, blit changes.
  std::array<bool, 8> changes;
};

class EngineUnitFault : public Engine, public testing::WithParamInterface<UnitFault> {
 protected:
  // The pixels of every kind of operation, each drawn on its own.
  std::array<std::vector<uint8_t>, 8> pictures() {
    std::array<std::vector<uint8_t>, 8> out;
    for (size_t k = 0; k < out.size(); ++k) {
      clear();
      for (uint32_t x = 0; x < 8; ++x) memory_.write(40 * kPitch + x, 1, 0x10 + x);
      set(FGCOLOR, 0x21);
      switch (k) {
        case 0: line(2, 3, 3, 20, 9); break;
        case 1: line(0, 3, 3, 20, 9); break;
        case 2: autoline(3, 3, 3, 20, 9); break;
        case 3: autoline(1, 3, 3, 20, 9); break;
        case 4: {
          set(DWGCTL, 4 | kSolid | kCopy);
          set(SIGNS, 0);
          for (uint32_t r : {AR0, AR6}) set(r, 8);
          for (uint32_t r : {AR1, AR2, AR4, AR5}) set(r, static_cast<uint32_t>(-4));
          set(YDSTCOUNT, 2u << 16 | 8);
          start(FILLXBOUND, 20u << 16 | 4);
          settle();
          break;
        }
        case 5: rectangle(kRect | kCopy, 4, 2, 20, 10); break;
        case 6: rectangle(kRect | kRstr | 0x6u << 16, 4, 2, 20, 10); break;
        case 7: {
          set(DWGCTL, 8 | 1u << 14 | kCopy);
          set(SIGNS, 0);
          set(AR0, 40 * kPitch + 7);
          set(AR3, 40 * kPitch);
          set(AR5, kPitch);
          set(FILLLEFT, 0);
          set(FILLRIGHT, 7);
          set(YDEST, 20);
          start(LEN, 1);
          settle();
          break;
        }
      }
      out[k].assign(memory_.data(), memory_.data() + 64 * kPitch);
    }
    return out;
  }
};

TEST_P(EngineUnitFault, ChangesOnlyItsUnit) {
  const UnitFault f = GetParam();
  const auto healthy = pictures();
  DrawingEngine::Wiring w;
  w.faults = {{f.unit, f.kind, f.bit, f.value, 0}};
  make(w);
  const auto faulty = pictures();
  for (size_t k = 0; k < healthy.size(); ++k) EXPECT_EQ(f.changes[k], healthy[k] != faulty[k]) << "operation " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Units, EngineUnitFault,
    testing::Values(UnitFault{"lines", "stuck-bit", 3, 1, {1, 1, 0, 0, 0, 0, 0, 0}},
                    UnitFault{"lines", "end-point-dropped", 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
                    UnitFault{"lines", "end-point-drawn", 0, 0, {0, 1, 0, 0, 0, 0, 0, 0}},
                    UnitFault{"autolines", "stuck-bit", 0, 0, {0, 0, 1, 1, 0, 0, 0, 0}},
                    UnitFault{"autolines", "end-point-drawn", 0, 0, {0, 0, 0, 1, 0, 0, 0, 0}},
                    UnitFault{"trapezoids", "end-point-drawn", 0, 0, {0, 0, 0, 0, 1, 1, 1, 0}},
                    UnitFault{"trapezoids", "stuck-bit", 7, 1, {0, 0, 0, 0, 1, 1, 1, 0}},
                    UnitFault{"raster", "stuck-bit", 0, 0, {0, 0, 0, 0, 0, 0, 1, 0}},
                    UnitFault{"blits", "stuck-bit", 6, 1, {0, 0, 0, 0, 0, 0, 0, 1}}));

// A unit fault that appears at a board time spares what was drawn before.
TEST_F(Engine, AUnitFaultAppearsAtItsBoardTime) {
  DrawingEngine::Wiring w;
  w.faults = {{"lines", "stuck-bit", 4, 1, 5}};
  make(w);
  set(FGCOLOR, 1);
  line(2, 0, 0, 10, 0);
  EXPECT_EQ(11u, pixelsOf(1).size());
  clock_.advanceTo(5'000'000);
  line(2, 0, 2, 10, 2);
  EXPECT_EQ(11u, pixelsOf(0x11).size());
}
