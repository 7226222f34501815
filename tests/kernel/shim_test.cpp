// The bench behind the virtual PC's PCI functions (kernel-loop/shim), over
// the default bench: the functions it carries and their windows as the
// models decode them, configuration space at every width, the expansion ROM
// the firmware must find, the board time, and the card's DMA reaching the
// virtual PC's path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/audio/audio_accelerator.h"
#include "kernel-loop/shim/bench_shim.h"

namespace {

void open() {
  char error[256] = "";
  ASSERT_EQ(diag_shim_open("", error, sizeof error), 0) << error;
}

DiagShimFunction function(const std::string& name) {
  for (int i = 0; i < diag_shim_function_count(); ++i) {
    DiagShimFunction f;
    diag_shim_function(i, &f);
    if (name == f.name) return f;
  }
  ADD_FAILURE() << "no function " << name;
  return {};
}

int indexOf(const std::string& name) {
  for (int i = 0; i < diag_shim_function_count(); ++i) {
    DiagShimFunction f;
    diag_shim_function(i, &f);
    if (name == f.name) return i;
  }
  return -1;
}

TEST(BenchShim, CarriesTheBoardsAndTheCardNotTheBridges) {
  open();
  ASSERT_EQ(diag_shim_function_count(), 2);
  const DiagShimFunction audio = function("audio"), board = function("board[0]");
  EXPECT_EQ(audio.bus, 0);
  EXPECT_EQ(audio.device, 9);
  EXPECT_TRUE(audio.bus_master);
  EXPECT_FALSE(audio.vga);
  EXPECT_EQ(audio.bars[0].size, bench::AudioAccelerator::kBa0Size);
  EXPECT_EQ(audio.bars[1].size, bench::AudioAccelerator::kBa1Size);
  EXPECT_EQ(audio.rom_size, 0u);
  EXPECT_EQ(board.bus, 1);  // behind the default bench's bridge
  EXPECT_EQ(board.device, 0);
  EXPECT_TRUE(board.vga);
  EXPECT_FALSE(board.bus_master);
  EXPECT_EQ(board.bars[0].size, 16u << 20);  // the frame buffer, prefetchable
  EXPECT_TRUE(board.bars[0].prefetch);
  EXPECT_EQ(board.bars[1].size, 0x4000u);  // the register window
  EXPECT_FALSE(board.bars[1].io);
  EXPECT_EQ(board.rom_size, 64u * 1024);
  DiagShimFunction none;
  EXPECT_EQ(diag_shim_function(2, &none), -1);
}

TEST(BenchShim, ConfigurationSpaceAtEveryWidthAndOffset) {
  open();
  const int audio = indexOf("audio");
  const uint32_t id = diag_shim_config_read(audio, 0, 4);
  EXPECT_EQ(id, 0x3A031D4Bu);
  EXPECT_EQ(diag_shim_config_read(audio, 2, 2), 0x3A03u);
  EXPECT_EQ(diag_shim_config_read(audio, 1, 1), 0x1Du);
  EXPECT_EQ(diag_shim_config_read(audio, 3, 1), 0x3Au);
  diag_shim_config_write(audio, 0x3C, 1, 10);  // the firmware's routing
  EXPECT_EQ(diag_shim_config_read(audio, 0x3C, 1), 10u);
  EXPECT_EQ(diag_shim_config_read(audio, 0x3D, 1), 1u);  // INTA untouched
}

TEST(BenchShim, TheBoardsRomAnswersWhereTheFirmwarePutsIt) {
  open();
  const int board = indexOf("board[0]");
  diag_shim_config_write(board, 0x30, 4, 0xE0000001);
  diag_shim_config_write(board, 0x04, 2, 0x0007);
  // The board's ROM strap is on: the firmware finds the image and its PCI data.
  EXPECT_EQ(diag_shim_rom_read(board, 0xE0000000, 0, 2), 0xAA55u);
  const uint32_t pcir = diag_shim_rom_read(board, 0xE0000018, 0x18, 2);
  EXPECT_EQ(diag_shim_rom_read(board, 0xE0000000 + pcir, pcir, 4), 0x52494350u);  // "PCIR"
  diag_shim_config_write(board, 0x30, 4, 0xE0000000);
  EXPECT_EQ(diag_shim_memory_read(0xE0000000, 2), 0xFFFFu);  // switched off: nothing there
}

TEST(BenchShim, BoardTimeIsWhatTheEmulatorSays) {
  open();
  diag_shim_advance_to(5'000'000);
  const uint64_t next = diag_shim_next_event();
  EXPECT_GE(next, 5'000'000u);
  diag_shim_advance_to(1'000);  // never back
  EXPECT_EQ(diag_shim_next_event(), next);
}

struct Landed {
  uint64_t address;
  std::vector<uint8_t> bytes;
};
std::vector<Landed> landed;
int record(void*, uint64_t address, const void* bytes, unsigned len) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  landed.push_back({address, std::vector<uint8_t>(b, b + len)});
  return 0;
}

TEST(BenchShim, WritesToMemoryOutsideTheWindowsTakeTheVirtualPcsPath) {
  open();
  const int audio = indexOf("audio");
  diag_shim_set_dma(audio, record, nullptr);
  landed.clear();
  diag_shim_memory_write(0x20010, 4, 0x11223344);  // as the card's DMA engine does
  diag_shim_memory_write(0x180000, 2, 0xBEEF);
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[0].address, 0x20010u);
  EXPECT_EQ(landed[0].bytes, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(landed[1].address, 0x180000u);
  EXPECT_EQ(landed[1].bytes.size(), 2u);
  uint16_t first = 1;
  EXPECT_EQ(diag_shim_legacy_ports(audio, &first), 0);  // no legacy decode asked yet
  EXPECT_EQ(first, 0);
}

}  // namespace
