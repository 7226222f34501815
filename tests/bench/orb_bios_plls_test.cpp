// The bench's video BIOS images and integrated PLLs, seen from the buses as
// the programs see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_board.h"
#include "bench/devices/orb/orb_chip.h"

namespace {

// Builds one-board machines from generated configuration text and checks two things on them: the
// bytes of the board's video BIOS, and the clocks its integrated PLLs give. Programs' accesses go
// through the machine's configuration, memory and port calls, while boardOf reaches the same board
// directly for its ROM and computed clocks. The PLL tests write the registers through Dac, then
// advance the machine's time, since a PLL gives no clock until it has locked.
std::unique_ptr<bench::Machine> machineFor(unsigned deviceId, unsigned revision, const std::string& extra = "") {
  char text[256];
  std::snprintf(text, sizeof text, "[[board]]\ndevice_id = 0x%04X\nrevision = 0x%X\nbus = 0\ndevice = 5\n", deviceId,
                revision);
  std::string error;
  // The extra text follows the board's own keys, so a bare key such as pins lands in the same
  // [[board]] table, while text that opens with a header starts a table of its own.
  auto config = bench::parseBenchText(text + extra, "", error);
  EXPECT_TRUE(config.has_value()) << error;
  return bench::buildMachine(*config);
}

// Bus 0, device 5 must match the text machineFor writes, as must the 0, 5, 0 of the configuration
// accesses below.
bench::OrbBoard& boardOf(bench::Machine& m) { return *dynamic_cast<bench::OrbBoard*>(m.pci.find(0, 5, 0)); }

struct Image {
  unsigned deviceId, revision;
  uint32_t romSize;
  int version;
  uint8_t length;
};

class VideoBiosImage : public testing::TestWithParam<Image> {};

TEST_P(VideoBiosImage, HeaderChecksumAndPinsBlock) {
  const Image c = GetParam();
  auto m = machineFor(c.deviceId, c.revision);
  const std::vector<uint8_t>& rom = boardOf(*m).rom();
  ASSERT_EQ(c.romSize, rom.size());
  EXPECT_EQ(0x55, rom[0]);
  EXPECT_EQ(0xAA, rom[1]);
  const uint32_t length = rom[2] * 512u;
  // Stops the test unless the pointer at 0x7FFC lies inside the image. Byte 2 counts 512-byte
  // units, so 0x40 gives 0x8000, the smallest length that passes.
  ASSERT_GT(length, 0x7FFEu);
  EXPECT_EQ(0, std::accumulate(rom.begin(), rom.begin() + length, 0u) & 0xFF);
  const uint32_t pins = rom[0x7FFC] | rom[0x7FFD] << 8;
  ASSERT_LT(pins + 64, length);
  // Version 1 opens with a 16-bit length instead of the 0x2E 0x41 signature, so the signature,
  // version and checksum tests below do not apply to it.
  if (c.version == 1) {
    EXPECT_EQ(64, rom[pins] | rom[pins + 1] << 8);
    EXPECT_EQ(1, rom[pins + 0x39]);
    EXPECT_GE(rom[pins + 0x38], 1);
    EXPECT_LE(rom[pins + 0x38], 5);
    return;
  }
  EXPECT_EQ(0x2E, rom[pins]);
  EXPECT_EQ(0x41, rom[pins + 1]);
  EXPECT_EQ(c.length, rom[pins + 2]);
  EXPECT_EQ(c.version, rom[pins + 5]);
  // The block has to sum to 0 by itself, apart from the sum over the whole image.
  EXPECT_EQ(0, std::accumulate(rom.begin() + pins, rom.begin() + pins + c.length, 0u) & 0xFF);
}

// Every chip of the bench's table, at revision 1 and, where its layout
// changes there, at 0x80: the image its layout asks for (versions 4 and 5
// have a block of 128 bytes, the older ones of 64).
std::vector<Image> imagesOfEveryChip() {
  std::vector<Image> images;
  for (const bench::OrbChip& chip : bench::orbChips()) {
    for (unsigned revision : {1u, 0x80u}) {
      const bench::OrbLayout l = bench::orbLayout(chip, static_cast<uint8_t>(revision));
      const Image image{chip.deviceId, revision, l.romSize, l.pinsVersion, uint8_t(l.pinsVersion >= 4 ? 128 : 64)};
      // Revision 1 is pushed first for each chip, so back() is that chip's own entry when 0x80 is
      // compared, and is not called on an empty list. The block length needs no comparison because
      // it follows from the version.
      if (revision == 1 || image.romSize != images.back().romSize || image.version != images.back().version)
        images.push_back(image);
    }
  }
  return images;
}

INSTANTIATE_TEST_SUITE_P(Chips, VideoBiosImage, testing::ValuesIn(imagesOfEveryChip()),
                         [](const testing::TestParamInfo<Image>& i) {
                           // Test names must be unique and hold only letters, digits and
                           // underscores, for example dev0C41_rev80.
                           char name[24];
                           std::snprintf(name, sizeof name, "dev%04X_rev%02X", i.param.deviceId, i.param.revision);
                           return std::string(name);
                         });

uint32_t pinsAt(const std::vector<uint8_t>& rom) { return rom[0x7FFC] | rom[0x7FFD] << 8; }

bool hasSignature(const std::vector<uint8_t>& rom) {
  // Adding 1 to i, rather than taking 1 from size(), keeps the bound from wrapping on an empty
  // image.
  for (size_t i = 0; i + 1 < rom.size(); ++i)
    if (rom[i] == 0x2E && rom[i + 1] == 0x41) return true;
  return false;
}

TEST(VideoBiosImage, Variants) {
  auto valid = machineFor(0x0C41, 1);
  const auto& good = boardOf(*valid).rom();
  const uint32_t block = pinsAt(good);

  auto none = machineFor(0x0C41, 1, "pins = \"none\"\n");
  EXPECT_FALSE(hasSignature(boardOf(*none).rom()));

  auto bad = machineFor(0x0C41, 1, "pins = \"bad-checksum\"\n");
  const auto& badRom = boardOf(*bad).rom();
  EXPECT_EQ(block, pinsAt(badRom));
  EXPECT_NE(0u, std::accumulate(badRom.begin() + block, badRom.begin() + block + 64, 0u) & 0xFF);
  EXPECT_EQ(0u, std::accumulate(badRom.begin(), badRom.begin() + 0x8000, 0u) & 0xFF);  // the image still sums to 0

  auto wrong = machineFor(0x0C41, 1, "pins = \"pointer-wrong\"\n");
  const auto& wrongRom = boardOf(*wrong).rom();
  EXPECT_NE(block, pinsAt(wrongRom));
  EXPECT_NE(0x2E, wrongRom[pinsAt(wrongRom)]);
  EXPECT_EQ(0x2E, wrongRom[block]);  // the block is still there for a scan

  // The key is an offset within the block, not the ROM. The block must still sum to 0 afterwards,
  // which keeps this case distinct from bad-checksum.
  auto changed = machineFor(0x0C41, 1, "[board.pins_bytes]\n0x2C = 0xFF\n");
  const auto& changedRom = boardOf(*changed).rom();
  EXPECT_EQ(0xFF, changedRom[block + 0x2C]);
  EXPECT_EQ(0u, std::accumulate(changedRom.begin() + block, changedRom.begin() + block + 64, 0u) & 0xFF);
}

TEST(VideoBiosImage, RomDecodeNeedsBothEnableBitsAndHidesTheFrameBuffer) {
  auto m = machineFor(0x0C41, 1);
  const uint32_t fb = m->configRead(0, 5, 0, 0x10, 4) & ~0xFu;
  m->memWrite(fb, 4, 0x11223344);
  // The ROM is placed at the frame buffer's own address, so one read shows which of the two
  // answers.
  m->configWrite(0, 5, 0, 0x30, 4, fb | 1);
  EXPECT_EQ(0x11223344u, m->memRead(fb, 4));  // OPTION bit 30 still clear
  // The other OPTION bits are written back as read, since some of them select or stop the system
  // clocks.
  m->configWrite(0, 5, 0, 0x40, 4, m->configRead(0, 5, 0, 0x40, 4) | 1u << 30);
  EXPECT_EQ(0xAA55u, m->memRead(fb, 2));
  m->configWrite(0, 5, 0, 0x30, 4, fb);
  EXPECT_EQ(0x11223344u, m->memRead(fb, 4));
}

TEST(VideoBiosImage, ShadowCopyOfTheVgaBoard) {
  auto m = machineFor(0x0C70, 1);
  const auto& rom = boardOf(*m).rom();
  std::vector<uint8_t> shadow(0x8000);
  for (uint32_t i = 0; i < 0x8000; ++i) shadow[i] = static_cast<uint8_t>(m->memRead(0xC0000 + i, 1));
  EXPECT_TRUE(std::equal(shadow.begin(), shadow.end(), rom.begin()));
  auto bad = machineFor(0x0C70, 1, "shadow_bios = \"bad-checksum\"\n");
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 0x8000; ++i) sum += bad->memRead(0xC0000 + i, 1);
  EXPECT_NE(0u, sum & 0xFF);
}

// PLL registers through the DAC's index (0) and data (0x0A) registers of the
// control aperture.
struct Dac {
  bench::Machine& m;
  uint32_t base;
  // The index must be written before the data. Both methods set it themselves, so calls need no
  // particular order, but each one moves the board's index register.
  void write(uint8_t index, uint8_t value) {
    m.memWrite(base, 1, index);
    m.memWrite(base + 0x0A, 1, value);
  }
  uint8_t read(uint8_t index) {
    m.memWrite(base, 1, index);
    return static_cast<uint8_t>(m.memRead(base + 0x0A, 1));
  }
};

// Clearing the low 14 bits leaves a 16 KB aligned base: 0xFEBFC000 becomes 0xFEBFFC00. This holds
// for chips with the control aperture in the register at 0x14.
Dac dacOf(bench::Machine& m) { return {m, (m.configRead(0, 5, 0, 0x14, 4) & ~0x3FFFu) + 0x3C00}; }

struct PllCase {
  const char* name;
  unsigned deviceId;
  const char* fault;
  uint8_t m, n, p;
  // Fractions are dropped. With the 27000 kHz reference these numbers imply, MarbleDivideBy2 is 61
  // * 27000 / 8 = 205875, and half of that, 102937.5, is expected as 102937.
  uint32_t pixelKHz;  // set A output; 0 when it cannot lock
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures, so it
// must stay in PllCase's namespace.
void PrintTo(const PllCase& c, std::ostream* os) { *os << c.name; }

class PixelPll : public testing::TestWithParam<PllCase> {};

TEST_P(PixelPll, OutputAndLock) {
  const PllCase& c = GetParam();
  std::string faults = *c.fault ? std::string("[board.faults]\npll_never_locks = [\"") + c.fault + "\"]\n" : "";
  auto m = machineFor(c.deviceId, 1, faults);
  Dac dac = dacOf(*m);
  dac.write(0x44, c.m);
  dac.write(0x45, c.n);
  dac.write(0x46, c.p);
  m->ioWrite(0x3C2, 1, 0x63);  // Misc Output: set A
  EXPECT_EQ(0u, boardOf(*m).plls().pixelClockKHz(0));  // no clock until it locks
  EXPECT_EQ(0, dac.read(0x4F) & 0x40);  // not locked yet
  // The delay is in nanoseconds, so this is 1 ms, enough for a PLL that can lock to do so.
  m->delay(1'000'000);
  EXPECT_EQ(c.pixelKHz ? 0x40 : 0, dac.read(0x4F) & 0x40);
  EXPECT_EQ(c.pixelKHz, boardOf(*m).plls().pixelClockKHz(0));
  EXPECT_EQ(c.m, dac.read(0x44));
}

// Garnet family: (n + 1) fRef / (m + 1) / (p + 1); newest: (2n + 4) fRef /
// (m + 1), divided by 2^(p + 1) or bypassed with bit 6.
const PllCase kPllCases[] = {
    {"GarnetDivideBy8", 0x0C21, "", 8, 126, 7, 25255},           // 202043 / 8
    {"MarbleDivideBy2", 0x0C41, "", 7, 60, 1, 102937},           // 205875 / 2
    {"MarbleVcoTooHigh", 0x0C41, "", 1, 100, 0, 0},
    {"MarbleVcoTooLow", 0x0C41, "", 31, 7, 0, 0},
    {"MarbleFault", 0x0C41, "pixel", 7, 60, 1, 0},
    {"TopazDivideBy8", 0x0C70, "", 3, 57, 2, 99562},             // 796500 / 8
    {"TopazBypass", 0x0C70, "", 0, 18, 0x40, 1080000},
    {"TopazVcoTooHigh", 0x0C70, "", 0, 30, 0x40, 0},
};

// The cases that expect 0 have a VCO out of range: 101 * 27000 / 2 = 1363500 and 8 * 27000 / 32 =
// 6750 kHz on Marble, 64 * 27000 = 1728000 on Topaz, where 1080000 still locks.
INSTANTIATE_TEST_SUITE_P(Chips, PixelPll, testing::ValuesIn(kPllCases),
                         [](const testing::TestParamInfo<PllCase>& i) { return std::string(i.param.name); });

TEST(SystemClocks, FollowSourcesAndDividersAndAreNotedInTheTrace) {
  auto m = machineFor(0x0C41, 1);
  std::vector<std::string> lines;
  m->trace.capture(&lines);
  Dac dac = dacOf(*m);
  dac.write(0x2C, 7);
  dac.write(0x2D, 60);
  dac.write(0x2E, 0);  // 205875 kHz
  EXPECT_EQ(0u, boardOf(*m).plls().systemClocks().mclk);  // not locked yet: no clock
  m->delay(1'000'000);
  const auto c1 = boardOf(*m).plls().systemClocks();
  EXPECT_EQ(205875u * 45 / 90, c1.gclk);  // OPTION bit 3 clear, OPTION2 bit 14 clear: 1/2
  m->configWrite(0, 5, 0, 0x50, 4, 1u << 14);  // GCLK undivided
  EXPECT_EQ(205875u, boardOf(*m).plls().systemClocks().gclk);
  // OPTION2 bit 14 stays set from the step before, so GCLK gets the whole 66000 kHz while MCLK and
  // WCLK get half.
  m->configWrite(0, 5, 0, 0x40, 4, 0);  // the bus clock
  EXPECT_EQ(66000u, boardOf(*m).plls().systemClocks().gclk);
  m->configWrite(0, 5, 0, 0x40, 4, 4);  // stopped
  EXPECT_EQ(0u, boardOf(*m).plls().systemClocks().gclk);
  std::vector<std::string> notes;
  // Keeps only this board's clock notes and cuts off what precedes the word clocks, so the
  // comparison does not depend on the line's prefix.
  for (const std::string& l : lines)
    if (l.rfind("# ", 0) == 0 && l.find(" clocks 00:05.0 ") != std::string::npos) notes.push_back(l.substr(l.find("clocks")));
  const std::vector<std::string> expected = {
      "clocks 00:05.0 GCLK 102937 kHz MCLK 102937 kHz WCLK 102937 kHz",
      "clocks 00:05.0 GCLK 205875 kHz MCLK 102937 kHz WCLK 102937 kHz",
      "clocks 00:05.0 GCLK 66000 kHz MCLK 33000 kHz WCLK 33000 kHz",
      "clocks 00:05.0 GCLK 0 kHz MCLK 0 kHz WCLK 0 kHz",
  };
  // The first note comes when the PLL locks.
  ASSERT_GE(notes.size(), expected.size());
  // Only the last four notes count, as reprogramming the PLL may add earlier ones. The size check
  // above keeps end() - 4 inside the vector.
  EXPECT_EQ(expected, std::vector<std::string>(notes.end() - 4, notes.end()));
}

}  // namespace
