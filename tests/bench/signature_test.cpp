// The display signature: the 24 CRCs of a picture against a bit-by-bit
// reference, and the registers latching once per frame.
#include <gtest/gtest.h>

#include <random>

#include "bench/config/bench_config.h"
#include "bench/devices/orb/display.h"
#include "bench/devices/orb/orb_board.h"
#include "bench/devices/orb/signature.h"
#include "platform/bench/bench_provider.h"

namespace {

// A palette on its own: nothing behind it to tell of its changes.
struct Unconnected : bench::Ramdac::Board {
  void dacChanged() override {}
  void paletteChanged() override {}
  uint16_t frameCrc() override { return 0; }
} unconnected;

// CRC-16 of one bit of every colour, one bit at a time.
uint16_t referenceCrc(const std::vector<uint32_t>& colours, int bit) {
  uint16_t crc = 0;
  for (uint32_t c : colours) {
    const uint32_t feedback = (crc >> 15) ^ ((c >> bit) & 1);
    crc = static_cast<uint16_t>(crc << 1);
    if (feedback) crc ^= 0x1021;
  }
  return crc;
}

bench::DisplayMode graphics(uint32_t width, uint32_t height, uint32_t bits, uint32_t start, uint32_t pitchBytes) {
  bench::DisplayMode m;
  m.kind = bench::DisplayMode::kGraphics;
  m.width = width;
  m.height = height;
  m.bits = bits;
  m.bytesPerPixel = bits == 8 ? 1 : bits <= 16 ? 2 : bits == 24 ? 3 : 4;
  m.startByte = start;
  m.pitchBytes = pitchBytes;
  return m;
}

// The colour of pixel (x, y) as the palette path gives it.
uint32_t colourAt(const bench::DisplayMode& m, const bench::FrameBuffer& fb, const bench::Ramdac& dac, uint32_t x,
                  uint32_t y) {
  uint32_t raw = 0;
  for (uint32_t i = 0; i < m.bytesPerPixel; ++i)
    raw |= (fb.read(m.startByte + y * m.pitchBytes + x * m.bytesPerPixel + i, 1) & 0xFF) << (8 * i);
  if (m.bits == 8) return dac.colour(static_cast<int>(raw));
  uint32_t r = (raw >> 16) & 0xFF, g = (raw >> 8) & 0xFF, b = raw & 0xFF;
  if (m.bits == 15) r = (raw >> 10) & 0x1F, g = (raw >> 5) & 0x1F, b = raw & 0x1F;
  if (m.bits == 16) r = (raw >> 11) & 0x1F, g = (raw >> 5) & 0x3F, b = raw & 0x1F;
  return (dac.colour(static_cast<int>(r)) & 0xFF0000) | (dac.colour(static_cast<int>(g)) & 0xFF00) |
         (dac.colour(static_cast<int>(b)) & 0xFF);
}

TEST(Signature, All24PlanesMatchTheBitByBitCrc) {
  struct Case {
    uint32_t width, height, bits;
  };
  // Widths that are and are not multiples of 16, heights that do and do not
  // split into four equal parts.
  const Case cases[] = {{64, 48, 8}, {37, 13, 15}, {50, 7, 16}, {33, 9, 24}, {40, 30, 32}, {17, 3, 32}};
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    bench::FrameBuffer fb(1u << 20, 0, {});
    for (uint32_t i = 0; i < 1u << 16; i += 4) fb.write(i, 4, random());
    bench::Ramdac dac(unconnected);
    dac.write(0, 0);
    for (int i = 0; i < 256 * 3; ++i) dac.write(1, static_cast<uint8_t>(random()));
    const bench::DisplayMode m = graphics(c.width, c.height, c.bits, 64, (c.width + 5) * ((c.bits + 7) / 8));
    std::vector<uint32_t> colours;
    for (uint32_t y = 0; y < m.height; ++y)
      for (uint32_t x = 0; x < m.width; ++x) colours.push_back(colourAt(m, fb, dac, x, y));
    const auto crcs = bench::pictureCrcs(m, fb, dac);
    for (int s = 0; s < 24; ++s) EXPECT_EQ(referenceCrc(colours, s), crcs[s]) << "bit " << s;
  }
}

TEST(Signature, StuckBitsAndUnpopulatedMemoryEnterAsTheBusReadsThem) {
  bench::FrameBuffer clean(4096, 0, {}), stuck(4096, 0, {{0x100, 0x80, 0x80}});
  bench::Ramdac dac(unconnected);
  dac.write(0, 0);
  for (int i = 0; i < 256 * 3; ++i) dac.write(1, static_cast<uint8_t>(i / 3));
  const bench::DisplayMode m = graphics(32, 16, 8, 0, 32);
  EXPECT_NE(bench::pictureCrcs(m, clean, dac), bench::pictureCrcs(m, stuck, dac));
  // Lines past the installed memory read all ones.
  const bench::DisplayMode beyond = graphics(32, 16, 8, 4096 - 32 * 8, 32);
  bench::FrameBuffer ones(8192, 0, {});
  for (uint32_t i = 4096; i < 8192; i += 4) ones.write(i, 4, 0xFFFFFFFF);
  EXPECT_EQ(bench::pictureCrcs(beyond, ones, dac), bench::pictureCrcs(beyond, clean, dac));
}

// The registers of a board showing 640 x 480 x 8.
class Latch : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto c = bench::parseBenchText("[[board]]\nbus = 0\ndevice = 4\ndevice_id = 0x0C41\n", "", error);
    ASSERT_TRUE(c) << error;
    plat::benchInstall(bench::buildMachine(*c));
    board_ = &dynamic_cast<bench::OrbBoard&>(*plat::benchMachine().pci.find(0, 4, 0));
    bench::VgaCore& v = board_->vga();
    const uint8_t crtc[25] = {0x63, 0x4F, 0x4F, 0x07, 0x53, 0x97, 0x06, 0x3E, 0x00, 0x40, 0x20, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0xE8, 0x2B, 0xDF, 0x28, 0x00, 0xDF, 0x07, 0xC3, 0xFF};
    for (int i = 0; i < 25; ++i) v.write(0x3D4, static_cast<uint8_t>(i)), v.write(0x3D5, crtc[i]);
    const uint8_t ext[4] = {0x00, 0x40, 0x80, 0x80};
    for (int i = 0; i < 4; ++i) v.write(0x3DE, static_cast<uint8_t>(i)), v.write(0x3DF, ext[i]);
    ASSERT_EQ(bench::DisplayMode::kGraphics, board_->display().mode().kind);
    frameNs_ = static_cast<uint64_t>(832.0 * 520 * 1e6 / board_->display().mode().clockKHz);
  }
  void selectBit(int bit) {
    board_->dac().write(0, 0x3E);
    board_->dac().write(0x0A, static_cast<uint8_t>(bit));
  }
  uint16_t crc() {
    board_->dac().write(0, 0x3C);
    const uint8_t low = board_->dac().read(0x0A);
    board_->dac().write(0, 0x3D);
    return static_cast<uint16_t>(board_->dac().read(0x0A) << 8 | low);
  }
  // The CRC of bit 0 of the whole picture as it stands.
  uint16_t now() { return bench::pictureCrcs(board_->display().mode(), board_->frameBuffer(), board_->dac())[0]; }
  void wait(uint64_t ns) { plat::benchMachine().delay(ns); }
  // A host write to the frame buffer.
  void fbWrite(uint32_t offset, uint32_t value) {
    const uint32_t base = board_->dword(board_->layout().fbBar) & ~0xFu;
    plat::benchMachine().memWrite(base + offset, 4, value);
  }

  bench::OrbBoard* board_ = nullptr;
  uint64_t frameNs_ = 0;
};

TEST_F(Latch, TheRegistersHoldTheLastWholeFrame) {
  selectBit(0);
  // A palette whose entry 1 has blue bit 0 set: pixels of value 1 count.
  board_->dac().write(0, 1);
  for (uint8_t c : {0, 0, 1}) board_->dac().write(1, c);
  wait(2 * frameNs_);
  const uint16_t empty = crc();
  EXPECT_EQ(now(), empty);
  // A change: until a whole frame has shown it, the registers keep the old value.
  fbWrite(640 * 100 + 4, 0x00000100);
  const uint16_t changed = now();
  ASSERT_NE(empty, changed);
  EXPECT_EQ(empty, crc());
  wait(frameNs_ / 2);
  EXPECT_EQ(empty, crc());
  wait(2 * frameNs_);
  EXPECT_EQ(changed, crc());
}

TEST_F(Latch, ANewBitCountsFromTheNextWholeFrame) {
  // Pixels of value 0xFF are red bit 0 only.
  board_->dac().write(0, 0xFF);
  for (uint8_t c : {1, 0, 0}) board_->dac().write(1, c);
  fbWrite(0, 0x00FF00FF);
  selectBit(16);
  wait(3 * frameNs_);
  const uint16_t red = crc();
  ASSERT_NE(0, red);
  selectBit(0);
  EXPECT_EQ(red, crc());
  wait(frameNs_ / 2);
  EXPECT_EQ(red, crc());
  wait(2 * frameNs_);
  EXPECT_EQ(0, crc());
}

}  // namespace
