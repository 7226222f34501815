// Locating and validating the PINS block in a BIOS image, the acquisition
// orders and the BIOS checksum rule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/devices/low_memory.h"
#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/bios/rom.h"
#include "vidcheck/board/chips.h"

namespace {

using CheckBios = vt::BenchTest;
using MapBios = vt::BenchTest;

// Images are built in conventional RAM, where the program can reach any
// byte, and the board's BIOS window is pointed at them.
constexpr uint32_t kImage = 0x20000;

struct Block {
  uint32_t at;
  uint8_t length, revision, version;
  uint8_t marker;      // byte 0x10 of the block, to tell blocks apart
  bool goodSum = true;
};

void putBlock(const Block& b) {
  std::vector<uint8_t> bytes(b.length, 0);
  bytes[0] = 0x2E, bytes[1] = 0x41, bytes[2] = b.length, bytes[4] = b.revision, bytes[5] = b.version;
  bytes[0x10] = b.marker;
  uint8_t sum = 0;
  for (uint8_t v : bytes) sum = static_cast<uint8_t>(sum + v);
  bytes[b.length - 1u] = static_cast<uint8_t>(-sum + (b.goodSum ? 0 : 1));
  for (size_t i = 0; i < bytes.size(); ++i) wrB(currentBoard->biosWindow, b.at + static_cast<uint32_t>(i), bytes[i]);
}

void useRamImage(uint16_t pointer) {
  currentBoard->biosWindow = map(kImage, 0x10000);
  for (uint32_t i = 0; i < 0x10000; i += 4) wrD(currentBoard->biosWindow, i, 0);
  wrW(currentBoard->biosWindow, PINS_POINTER, pointer);
}

const uint8_t* buffer(int version) {
  BiosInfo* i = currentBoard->biosInfo;
  switch (version) {
    case 1: return i->pinsV1;
    case 2: return i->pinsV2;
    case 3: return i->pinsV3;
    case 4: return i->pinsV4;
    default: return i->pinsV5;
  }
}

struct ScanCase {
  const char* name;
  unsigned deviceId, revision;
  uint16_t pointer;
  std::vector<Block> blocks;
  int pinsFound;
  int bufferVersion;
  uint8_t bufferMarker;  // byte 0x10 of the buffer afterwards
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class CheckBiosScan : public vt::BenchTestWithParam<ScanCase> {};

TEST_P(CheckBiosScan, FindsTheRightBlock) {
  const ScanCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(c.deviceId, c.revision)));
  useRamImage(c.pointer);
  for (const Block& b : c.blocks) putBlock(b);
  checkBios();
  EXPECT_EQ(c.pinsFound, currentBoard->biosInfo->pinsFound);
  EXPECT_EQ(c.bufferMarker, buffer(c.bufferVersion)[0x10]);
}

const ScanCase kScanCases[] = {
    {"PointerValidV3", 0x0C41, 1, 0x0400, {{0x0400, 64, 5, 3, 0x11}}, 1, 3, 0x11},
    {"PointerAtFFC1StartsScanV3", 0x0C41, 1, 0xFFC1, {{0x2000, 64, 0, 3, 0x22}}, 1, 3, 0x22},
    {"PointerAtFFC1StartsScanV2", 0x0C21, 1, 0xFFC1, {{0x2000, 64, 1, 2, 0x23}}, 1, 2, 0x23},
    {"PointerAtFF81StartsScanV4", 0x0C60, 1, 0xFF81, {{0x3000, 128, 2, 4, 0x33}}, 1, 4, 0x33},
    {"PointerAtFF81StartsScanV5", 0x0C70, 1, 0xFF81, {{0x3000, 128, 1, 5, 0x44}}, 1, 5, 0x44},
    {"QuartzB80UsesV5", 0x0C60, 0x80, 0x3000, {{0x3000, 128, 1, 5, 0x45}}, 1, 5, 0x45},
    // Revision 2 of version 2 and revision 1 of version 3 are refused even
    // with the right signature and sum; the scan goes on to a later block.
    {"V2Revision2RejectedScanGoesOn", 0x0C21, 1, 0x1000,
     {{0x1000, 64, 2, 2, 0x51}, {0x1800, 64, 2, 2, 0x52}, {0x4000, 64, 0, 2, 0x53}}, 1, 2, 0x53},
    {"V3Revision1RejectedScanGoesOn", 0x0C50, 1, 0x1000, {{0x1000, 64, 1, 3, 0x61}, {0x5000, 64, 0, 3, 0x62}}, 1, 3,
     0x62},
    {"V5Revision0Rejected", 0x0C70, 1, 0x1000, {{0x1000, 128, 0, 5, 0x63}}, 0, 5, 0x63},
    {"BadSumRejected", 0x0C41, 1, 0x1000, {{0x1000, 64, 5, 3, 0x64, false}}, 0, 3, 0x64},
    {"WrongVersionRejected", 0x0C41, 1, 0x1000, {{0x1000, 64, 5, 4, 0x65}}, 0, 3, 0x65},
    // Several valid blocks: the pointer's wins; without it the lowest one.
    {"PointerBlockWins", 0x0C41, 1, 0x6000, {{0x1000, 64, 5, 3, 0x71}, {0x6000, 64, 5, 3, 0x72}}, 1, 3, 0x72},
    {"LowestBlockWinsAfterScan", 0x0C41, 1, 0x0010,
     {{0x1000, 64, 5, 3, 0x73}, {0x6000, 64, 5, 3, 0x74}}, 1, 3, 0x73},
    // After a failed search the buffer holds the last candidate tried.
    {"FailedSearchKeepsLastCandidate", 0x0C41, 1, 0x1000,
     {{0x1000, 64, 1, 3, 0x81}, {0x2000, 64, 1, 3, 0x82}}, 0, 3, 0x82},
};

INSTANTIATE_TEST_SUITE_P(Images, CheckBiosScan, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

// Word reads of the image, in order, as offsets from its start.
std::vector<uint32_t> imageReads(const vt::BenchTest& t) {
  std::vector<uint32_t> out;
  for (const std::string& l : t.lines()) {
    unsigned address = 0;
    char rw = 0;
    if (std::sscanf(l.c_str(), "%*s mem %c %x", &rw, &address) == 2 && rw == 'r' && address >= kImage &&
        address < kImage + 0x10000)
      out.push_back(address - kImage);
  }
  return out;
}

TEST_F(CheckBios, BasaltWrongPointerMakesNoScan) {
  boot(vt::boardBench(vt::chipKeys(0x0C10, 1, 4)));
  useRamImage(0x0100);
  putBlock({0x2000, 64, 0, 2, 0x11});  // would be found by a scan
  record();
  checkBios();
  EXPECT_EQ(0, currentBoard->biosInfo->pinsFound);
  const auto reads = imageReads(*this);
  ASSERT_EQ(1u + 64u, reads.size());  // the pointer, then the 64-byte candidate
  EXPECT_EQ(PINS_POINTER, reads[0]);
  EXPECT_EQ(0x0100u, reads[1]);
}

TEST_F(CheckBios, BasaltBlockAtPointerIsValid) {
  boot(vt::boardBench(vt::chipKeys(0x0C10, 1, 4)));
  useRamImage(0x0200);
  wrW(currentBoard->biosWindow, 0x0200, 64);
  wrB(currentBoard->biosWindow, 0x0238, 5);
  wrB(currentBoard->biosWindow, 0x0239, 1);
  checkBios();
  EXPECT_EQ(1, currentBoard->biosInfo->pinsFound);
}

TEST_F(CheckBios, PointerBeyondLimitIsNotReadAndScanStartsAtZero) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  useRamImage(0xFFC1);
  record();
  checkBios();
  const auto reads = imageReads(*this);
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(PINS_POINTER, reads[0]);
  EXPECT_EQ(0u, reads[1]);  // straight to the scan
  EXPECT_EQ(0xFFFDu, reads.back());  // the walk's last offset
}

TEST_F(CheckBios, SignatureAtFFFDIsTriedAndRefusedByTheOffsetLimit) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  useRamImage(0x0300);
  wrB(currentBoard->biosWindow, 0x0310, 0x99);  // what the pointer's candidate leaves in the buffer
  wrB(currentBoard->biosWindow, 0xFFFD, 0x2E);
  wrB(currentBoard->biosWindow, 0xFFFE, 0x41);
  record();
  checkBios();
  EXPECT_EQ(0, currentBoard->biosInfo->pinsFound);
  EXPECT_EQ(0x99, currentBoard->biosInfo->pinsV3[0x10]);
  const auto reads = imageReads(*this);
  EXPECT_EQ(0xFFFDu, reads.back());  // no block read after the signature word
}

TEST_F(CheckBios, UnknownChipIsCheckedByVersion3Rules) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  currentBoard->chipId = chipIdOf(0x0C99);
  useRamImage(0x0400);
  putBlock({0x0400, 64, 0, 3, 0x12});
  testing::internal::CaptureStdout();
  checkBios();
  EXPECT_EQ("checkBios(): unknow how check chipset device found\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, currentBoard->biosInfo->pinsFound);
}

// The shadow area at 0xC0000 is write-protected for the program; the bench's
// boot-time loader puts test images there.
void loadShadow(bench::Machine& m, const std::vector<uint8_t>& image) {
  auto* low = dynamic_cast<bench::LowMemory*>(m.mem.find(0xC0000)->target);
  ASSERT_NE(nullptr, low);
  low->load(0xC0000, image);
}

struct ChecksumCase {
  const char* name;
  const char* shadow;           // bench shadow_bios
  std::vector<uint8_t> image;   // loaded over it when not empty
  int result;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class BiosChecksum : public vt::BenchTestWithParam<ChecksumCase> {};

TEST_P(BiosChecksum, SumsTheLegacyImage) {
  const ChecksumCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(0x0C41, 1, 16) + std::string("shadow_bios = \"") + c.shadow + "\"\n"));
  if (!c.image.empty()) loadShadow(machine(), c.image);
  EXPECT_EQ(c.result, testBiosChecksum());
  // The board's own ROM decode is left off afterwards.
  EXPECT_EQ(0u, pciReadDword(1, 0, 0x30) & 1);
}

const ChecksumCase kChecksumCases[] = {
    {"ValidShadow", "valid", {}, 0},
    {"BadChecksumShadow", "bad-checksum", {}, 1},
    {"NoShadow", "none", {}, 1},
    {"EmptyLengthPasses", "none", {0x55, 0xAA, 0x00, 0x12, 0x34}, 0},
    {"OneBlockSummingToZero", "none", [] {
       std::vector<uint8_t> v(512, 0);
       v[0] = 0x55, v[1] = 0xAA, v[2] = 1, v[511] = static_cast<uint8_t>(-(0x55 + 0xAA + 1));
       return v;
     }(), 0},
    {"OneBlockOffByOne", "none", [] {
       std::vector<uint8_t> v(512, 0);
       v[0] = 0x55, v[1] = 0xAA, v[2] = 1, v[511] = static_cast<uint8_t>(-(0x55 + 0xAA + 1) + 1);
       return v;
     }(), 1},
    {"WrongSignature", "none", {0xAA, 0x55, 0x00}, 1},
};

INSTANTIATE_TEST_SUITE_P(Images, BiosChecksum, testing::ValuesIn(kChecksumCases),
                         [](const testing::TestParamInfo<ChecksumCase>& i) { return std::string(i.param.name); });

TEST_F(MapBios, RomAnswersAtTheFrameBufferBaseAndHidesIt) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  wrD(currentBoard->fbWindow, 0, 0x12345678);
  mapBios();
  EXPECT_EQ(currentBoard->fbPhys, currentBoard->romPhys);
  EXPECT_EQ(0xAA55, rdW(currentBoard->biosWindow, 0));
  EXPECT_EQ(0x40000000u, pciReadDword(1, 0, 0x40) & 0x40000000u);  // left set
  unmapBios();
  EXPECT_EQ(0x12345678u, rdD(currentBoard->fbWindow, 0));
}

struct OrderCase {
  const char* name;
  const char* pins;
  const char* shadow;
  uint16_t useShadowBios;
  void (*acquire)();
  int pinsFound;
  uint32_t romPhysIsShadow;  // 1: the window ends on 0xC0000
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AcquisitionOrder : public vt::BenchTestWithParam<OrderCase> {};

TEST_P(AcquisitionOrder, ReachesTheRightImage) {
  const OrderCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(0x0C41, 1, 16) + std::string("pins = \"") + c.pins + "\"\nshadow_bios = \"" + c.shadow + "\"\n"));
  sysInfo.useShadowBios = c.useShadowBios;
  c.acquire();
  EXPECT_EQ(c.pinsFound, currentBoard->biosInfo->pinsFound);
  EXPECT_EQ(c.romPhysIsShadow ? 0xC0000u : currentBoard->fbPhys, currentBoard->romPhys);
}

const OrderCase kOrders[] = {
    {"ByFlagRom", "valid", "none", 0, acquirePinsByFlag, 1, 0},
    {"ByFlagShadow", "none", "valid", 1, acquirePinsByFlag, 0, 1},  // the shadow copies the board's ROM
    {"ByFlagShadowOfValidRom", "valid", "valid", 1, acquirePinsByFlag, 1, 1},
    {"RomThenShadowFoundInRom", "valid", "valid", 0, acquirePinsRomThenShadow, 1, 0},
    {"RomThenShadowFallsBack", "none", "valid", 0, acquirePinsRomThenShadow, 0, 1},
    {"RomOnly", "none", "valid", 0, acquirePinsRomOnly, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Orders, AcquisitionOrder, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

TEST_F(AcquisitionOrder, RomThenShadowFindsTheShadowBlockWhenTheRomHasNone) {
  // Two boards: the VGA board's valid image is shadowed; the second board's
  // own ROM has no block, so its search ends on the shadow copy.
  std::string toml = vt::boardBench(vt::chipKeys(0x0C41, 1, 16) + "pins = \"valid\"\n");
  toml += "[[board]]\ndevice_id = 0x0C41\nrevision = 1\nbus = 1\ndevice = 1\nvga = false\npins = \"none\"\n";
  boot(toml);
  ASSERT_EQ(0, switchOrb(1));
  record();
  acquirePinsRomThenShadow();
  EXPECT_EQ(1, currentBoard->biosInfo->pinsFound);
  EXPECT_EQ(0xC0000u, currentBoard->romPhys);
  const std::vector<vt::Write> expected = {
      {"cfg", 0x40, pciReadDword(1, 1, 0x40)},       // ROM enable (bit 30)
      {"cfg", 0x30, currentBoard->fbPhys | 1},        // ROM decode on at the frame buffer
      {"cfg", 0x30, currentBoard->fbPhys},            // decode off again
      {"cfg", 0x30, 0xC0000},                         // the shadow, decode clear
  };
  EXPECT_EQ(expected, writes("cfg"));
}

}  // namespace
