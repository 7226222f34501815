// The video BIOS's own x86 code (bench/devices/orb/video_bios.asm) run in
// the platform's x86 emulator over a bench board: its init entry hooks
// int 10h and returns, and its handler leaves the board's VGA registers as
// the bench's own firmware service does, so that a PC running the ROM and
// the bench agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_board.h"
#include "bench/devices/orb/video_bios.h"
#include "platform/linux/x86_bios.h"

namespace {

// The board's ports, and a first megabyte of RAM holding the board's image
// shadowed at 0xC0000 and a test caller at 0x700 (a far call of the init
// entry, then IRET), reached through int 60h.
class BoardBus : public plat::BiosBus {
  bench::Machine& m_;

 public:
  explicit BoardBus(bench::Machine& m, const std::vector<uint8_t>& rom) : m_(m), memory(0x100000, 0) {
    std::copy(rom.begin(), rom.begin() + 0x8000, memory.begin() + 0xC0000);
    const uint8_t caller[] = {0x9A, 0x03, 0x00, 0x00, 0xC0, 0xCF};  // call far C000:0003; iret
    std::copy(std::begin(caller), std::end(caller), memory.begin() + 0x700);
    memory[0x60 * 4] = 0x00, memory[0x60 * 4 + 1] = 0x07;
  }
  uint32_t in(uint16_t port, int width) override { return m_.io.read(port, width); }
  void out(uint16_t port, int width, uint32_t value) override {
    m_.io.write(port, width, value);
    ++portWrites;
  }
  uint32_t read(uint32_t physical, int width) override {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | memory[physical + i];
    return v;
  }
  void write(uint32_t physical, int width, uint32_t value) override {
    for (int i = 0; i < width; ++i) memory[physical + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  std::vector<uint8_t> memory;
  int portWrites = 0;
};

bench::OrbBoard& vgaBoard(bench::Machine& m) {
  for (int b = 0; b < 256; ++b)
    for (int d = 0; d < 32; ++d)
      if (auto* board = dynamic_cast<bench::OrbBoard*>(m.pci.find(b, d, 0))) return *board;
  throw std::runtime_error("no board");
}

// Leaves the VGA registers far from text mode, through the board's ports.
void scribble(bench::Machine& m) {
  m.io.write(0x3C2, 1, 0x63);
  for (int i = 0; i < 8; ++i) m.io.write(0x3C4, 1, i), m.io.write(0x3C5, 1, 0xA5 ^ i);
  m.io.write(0x3D4, 1, 0x11), m.io.write(0x3D5, 1, 0x00);
  for (int i = 0; i < 64; ++i) m.io.write(0x3D4, 1, i), m.io.write(0x3D5, 1, 0x5A + i);
  for (int i = 0; i < 16; ++i) m.io.write(0x3DE, 1, i), m.io.write(0x3DF, 1, 0x11 * i);
  for (int i = 0; i < 16; ++i) m.io.write(0x3CE, 1, i), m.io.write(0x3CF, 1, 0x77 ^ i);
  m.io.read(0x3DA, 1);
  for (int i = 0; i < 32; ++i) m.io.write(0x3C0, 1, i), m.io.write(0x3C0, 1, 0x30 + i);
}

std::vector<int> registers(bench::VgaCore& v) {
  std::vector<int> r{v.misc()};
  for (int i = 0; i < 8; ++i) r.push_back(v.seq(i));
  for (int i = 0; i < 64; ++i) r.push_back(v.crtc(i));
  for (int i = 0; i < 16; ++i) r.push_back(v.ext(i));
  for (int i = 0; i < 16; ++i) r.push_back(v.gdc(i));
  for (int i = 0; i < 32; ++i) r.push_back(v.atc(i));
  return r;
}

TEST(VideoBiosCode, InitHooksInt10hAndTheTextModeMatchesTheBenchService) {
  auto romRun = bench::buildMachine(bench::defaultBench());
  auto benchRun = bench::buildMachine(bench::defaultBench());
  bench::OrbBoard& board = vgaBoard(*romRun);
  BoardBus bus(*romRun, board.rom());
  std::string error;
  plat::BiosRegs init;
  ASSERT_TRUE(plat::runBiosInterrupt(bus, 0x60, init, error)) << error;
  EXPECT_EQ(bus.read(0x10 * 4 + 2, 2), 0xC000u);
  const uint32_t handler = bus.read(0x10 * 4, 2);
  EXPECT_GE(handler, bench::kVideoBiosCodeOffset);
  EXPECT_LT(handler, bench::kVideoBiosCodeOffset + bench::kVideoBiosCodeSize);

  scribble(*romRun);
  scribble(*benchRun);
  plat::BiosRegs mode{.ax = 0x0003};
  ASSERT_TRUE(plat::runBiosInterrupt(bus, 0x10, mode, error)) << error;
  EXPECT_EQ(mode.ax, vgaBoard(*benchRun).videoBiosCall(0x0003, 0, 0, 0));
  EXPECT_GT(bus.portWrites, 100);  // through the board's own registers
  EXPECT_EQ(registers(board.vga()), registers(vgaBoard(*benchRun).vga()));
}

TEST(VideoBiosCode, TheOtherCallsAnswerAsTheBenchService) {
  auto m = bench::buildMachine(bench::defaultBench());
  bench::OrbBoard& board = vgaBoard(*m);
  BoardBus bus(*m, board.rom());
  std::string error;
  plat::BiosRegs init;
  ASSERT_TRUE(plat::runBiosInterrupt(bus, 0x60, init, error)) << error;
  struct Call {
    uint16_t ax, bx;
  };
  for (Call c : {Call{0x4F02, 0x0112}, Call{0x1200, 0x30}, Call{0x1201, 0x30}, Call{0x1202, 0x30},
                 Call{0x1234, 0x10}, Call{0x0E41, 0}}) {
    plat::BiosRegs regs{.ax = c.ax, .bx = c.bx};
    ASSERT_TRUE(plat::runBiosInterrupt(bus, 0x10, regs, error)) << error;
    EXPECT_EQ(regs.ax, board.videoBiosCall(c.ax, c.bx, 0, 0)) << std::hex << c.ax;
    EXPECT_EQ(regs.bx, c.bx);
  }
  // The scan-line choice is kept where a VGA BIOS keeps it.
  plat::BiosRegs lines{.ax = 0x1200, .bx = 0x30};
  ASSERT_TRUE(plat::runBiosInterrupt(bus, 0x10, lines, error)) << error;
  EXPECT_EQ(bus.memory[0x489] & 0x90, 0x80);
}

}  // namespace
