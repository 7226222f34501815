// The Linux provider's translation over a fake kernel tree: configuration
// cycles decoded from the ports, lazy windows on BARs and the ROM, the
// modelled timer, the PCI BIOS it answers, and every line that stops a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/linux/bench_host.h"
#include "platform/linux/linux_provider.h"
#include "platform/linux/sysfs_host.h"
#include "platform/providers.h"
#include "tests/platform/fake_sysfs.h"

namespace {

using plat::linuxhw::SysfsHost;
namespace fs = std::filesystem;

constexpr uint32_t kCardBar0 = 0xFEBF1000, kBoardRom = 0xFEBE0000;

// Two functions: the audio card at 00:09.0 (bus mastering on, line 11, one
// memory BAR and an I/O BAR) and a VGA board at 01:00.0 with a ROM.
class LinuxProvider : public testing::Test {
 protected:
  void SetUp() override {
    card_ = tree_.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100, 0x0006, 11, {kCardBar0, 0xE001}),
                              {{kCardBar0, 0x1000}, {0xE000, 0x40, true}});
    board_ = tree_.addFunction("0000:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000, 0x0003), {}, 0x800, kBoardRom);
    tree_.bind("0000:00:09.0", "snd_card");
    std::vector<uint8_t> bar(0x1000);
    for (size_t i = 0; i < bar.size(); ++i) bar[i] = static_cast<uint8_t>(i * 7);
    fake::Tree::write(card_ / "resource0", bar);
    std::vector<uint8_t> rom(0x800, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[0x7FF] = 0x42;
    fake::Tree::write(board_ / "rom", rom);
    fake::Tree::write(board_ / "boot_vga", std::string("1"));
  }
  void install() {
    auto host = std::make_unique<SysfsHost>(tree_.root(), tree_.kernel());
    host->privileged = true;
    std::string error;
    ASSERT_TRUE(plat::linuxhw::linuxInstall(std::move(host), error)) << error;
  }
  static uint32_t configDword(int bus, int device, int reg) {
    plat::outDword(0xCF8, 0x80000000u | bus << 16 | device << 11 | reg);
    return plat::inDword(0xCFC);
  }
  fake::Tree tree_;
  fs::path card_, board_;
};

TEST_F(LinuxProvider, MechanismOneAndTwoReachTheConfigFiles) {
  install();
  EXPECT_EQ(0x3A031D4Bu, configDword(0, 9, 0));
  EXPECT_EQ(0x0C411E7Au, configDword(1, 0, 0));
  EXPECT_EQ(0xFFFFFFFFu, configDword(0, 5, 0));  // no such function: absent
  plat::outDword(0xCF8, 0x80000000u | 9 << 11);
  EXPECT_EQ(0x3A03u, plat::inWord(0xCFE));
  EXPECT_EQ(0x3Au, plat::inByte(0xCFF));
  // Mechanism 2: enable key with function 0, bus 0, device space 0xC900.
  plat::outByte(0xCF8, 0x80);
  plat::outByte(0xCFA, 0);
  EXPECT_EQ(0x1D4Bu, plat::inWord(0xC900));
  EXPECT_EQ(0x04u, plat::inByte(0xC90B));
  plat::outByte(0xC93C, 5);
  plat::outByte(0xCF8, 0);
  EXPECT_EQ(0xFFFFu, plat::inWord(0xC900));  // closed again
  EXPECT_EQ(5, fake::Tree::read(card_ / "config")[0x3C]);
}

TEST_F(LinuxProvider, ARefusedConfigurationWriteStopsTheRunWithTheKernelsReason) {
  struct Case {
    int refusal;
    const char* said;
  } cases[] = {{EROFS, "Read-only file system \\(errno 30\\)"}, {EPERM, "Operation not permitted \\(errno 1\\)"}};
  for (const Case& c : cases) {
    tree_.kernel().refuseWrite[(card_ / "config").string()] = c.refusal;
    install();
    plat::outDword(0xCF8, 0x80000000u | 9 << 11 | 4);
    EXPECT_EXIT(plat::outWord(0xCFC, 6), testing::ExitedWithCode(plat::kSetupFailed),
                std::string("linux: configuration write 0x0006 at offset 0x04 of 0000:00:09.0 refused: ") + c.said);
  }
}

TEST_F(LinuxProvider, WindowsReachTheBarTheyLieIn) {
  install();
  plat::Handle h = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(h, kCardBar0 + 0x100, 0x100));
  EXPECT_EQ(uint8_t(0x100 * 7), plat::peekByte(h, 0));
  EXPECT_EQ(uint32_t(uint8_t(0x104 * 7)) | uint32_t(uint8_t(0x105 * 7)) << 8 | uint32_t(uint8_t(0x106 * 7)) << 16 |
                uint32_t(uint8_t(0x107 * 7)) << 24,
            plat::peekDword(h, 4));
  plat::pokeWord(h, 0x10, 0xBEEF);
  EXPECT_EQ(0xBEEFu, plat::peekWord(h, 0x10));
  ASSERT_EQ(0, plat::mapPhysical(h, kCardBar0 + 0xFF0, 0x20));
  EXPECT_EXIT(plat::peekDword(h, 0x10), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: program fault: dword read at offset 0x00000010 of window 2 \\(0xfebf1ff0, 32 bytes\\), outside "
              "every BAR of the devices found");
}

// A window that starts below a BAR reaches it at its own offsets, the first
// access and every later one alike; its part below stays outside.
TEST_F(LinuxProvider, AWindowStartingBelowABarReachesItAtItsOwnOffsets) {
  install();
  plat::Handle h = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(h, kCardBar0 - 0x100, 0x200));
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(uint8_t(0x10 * 7), plat::peekByte(h, 0x110));
    EXPECT_EQ(uint8_t(0x11 * 7), plat::peekByte(h, 0x111));
  }
  plat::pokeWord(h, 0x120, 0xBEEF);
  plat::pokeByte(h, 0x122, 0x5A);
  EXPECT_EQ(0x5ABEEFu, plat::peekDword(h, 0x120) & 0xFFFFFF);
  EXPECT_EXIT(plat::peekByte(h, 0xFF), testing::ExitedWithCode(plat::kSetupFailed), "outside every BAR");
}

// A window reached once goes straight to its BAR from then on; every change
// of it is checked again: its end, a new place, its release.
TEST_F(LinuxProvider, AWindowReachedBeforeIsCheckedAgainOnceItChanges) {
  install();
  plat::Handle h = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(h, kCardBar0, 0x100));
  EXPECT_EQ(uint8_t(0x10 * 7), plat::peekByte(h, 0x10));
  EXPECT_EQ(uint8_t(0x11 * 7), plat::peekByte(h, 0x11));
  plat::pokeDword(h, 0x20, 0x12345678);
  EXPECT_EQ(0x5678u, plat::peekWord(h, 0x20));
  EXPECT_EQ(0x12345678u, plat::peekDword(h, 0x20));
  EXPECT_EXIT(plat::peekWord(h, 0xFF), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: program fault: word read at offset 0x000000ff of window 2 \\(0xfebf1000, 256 bytes\\), outside the window");
  ASSERT_EQ(0, plat::mapPhysical(h, kCardBar0 + 0x200, 0x100));
  EXPECT_EQ(uint8_t(0x210 * 7), plat::peekByte(h, 0x10));
  const plat::Handle other = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(other, kCardBar0, 0x100));
  EXPECT_EQ(0x12345678u, plat::peekDword(other, 0x20));  // the write reached the BAR itself
  ASSERT_EQ(0, plat::freeHandle(h));
  EXPECT_EXIT(plat::peekByte(h, 0x10), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: program fault: byte read at offset 0x00000010 of window 2, which was released");
  EXPECT_EXIT(plat::pokeByte(h, 0x10, 1), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: program fault: byte write at offset 0x00000010 of window 2, which was released");
}

TEST_F(LinuxProvider, TheRomAnswersWhereItsBaseRegisterPutsIt) {
  install();
  plat::Handle h = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(h, kBoardRom, 0x800));
  plat::outDword(0xCF8, 0x80000000u | 1 << 16 | 0x30);
  plat::outDword(0xCFC, kBoardRom | 1);
  EXPECT_EQ(0xAAu, plat::peekByte(h, 1));
  EXPECT_EQ(0x42u, plat::peekByte(h, 0x7FF));
  // The shadow at 0xC0000 is the boot VGA device's ROM.
  EXPECT_EQ(0xAAu, plat::peekByte(plat::kLowMemory, 0xC0001));
  plat::outDword(0xCFC, kBoardRom);
  EXPECT_EXIT(plat::peekByte(h, 1), testing::ExitedWithCode(plat::kSetupFailed), "outside every BAR");
}

TEST_F(LinuxProvider, PortsNoDeviceAnswersStopTheRun) {
  install();
  EXPECT_EXIT(plat::inByte(0x80), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: byte read of port 0x0080: no device found there answers it");
  EXPECT_EXIT(plat::outWord(0x200, 1), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: word write of port 0x0200 cannot be made: ports none");
  EXPECT_EXIT(plat::inDword(0xE000), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: dword read of port 0xe000 cannot be made");
}

// The game port and the VGA ranges through /dev/port, a byte at a time; a
// legacy VGA access is taken through the VGA arbiter for the boot VGA device.
TEST_F(LinuxProvider, DevPortServesTheGamePortAndVgaBytes) {
  fake::Tree::write(fs::path(tree_.root()) / "dev/port", std::vector<uint8_t>(0x10000, 0xF0));
  fake::Tree::write(fs::path(tree_.root()) / "dev/vga_arbiter", std::string());
  install();
  EXPECT_EQ(0xF0u, plat::inByte(0x201));
  const auto arbiter = fs::path(tree_.root()) / "dev/vga_arbiter";
  EXPECT_EQ(0u, fs::file_size(arbiter));  // the game port needs no arbiter
  plat::outByte(0x3C4, 0x12);
  EXPECT_EQ(0x12, fake::Tree::read(fs::path(tree_.root()) / "dev/port")[0x3C4]);
  const auto said = fake::Tree::read(arbiter);
  EXPECT_EQ("target PCI:0000:01:00.0lock io+memunlock io+mem", std::string(said.begin(), said.end()));
  EXPECT_EXIT(plat::inWord(0x200), testing::ExitedWithCode(plat::kSetupFailed), "word read of port 0x0200 cannot be made");
}

// The kernel owns BAR assignment: a write to a BAR register, or decoding
// turned on where the kernel assigned nothing, is refused before it is made.
TEST_F(LinuxProvider, BarAssignmentStaysTheKernels) {
  tree_.addFunction("0000:00:0a.0", fake::header(0x1D4B, 0x3A03, 0x040100, 0x0000, 10));  // BARs left unassigned
  install();
  const auto before = fake::Tree::read(card_ / "config");
  struct Case {
    int device, reg, width;
    uint32_t value;
    const char* said;
  } cases[] = {
      {9, 0x10, 4, 0xFEBF2000, "the program asked to write 0xfebf2000 at offset 0x10 \\(BAR 0\\) of 0000:00:09.0: the "
                               "kernel owns BAR assignment; have the kernel assign the card's resources \\(echo 1 > "
                               "/sys/bus/pci/devices/0000:00:09.0/remove; echo 1 > /sys/bus/pci/rescan, or boot with "
                               "pci=realloc\\)"},
      {9, 0x16, 2, 0x0000, "the program asked to write 0x0000 at offset 0x16 \\(BAR 1\\)"},
      {10, 4, 1, 0x06, "the program asked to turn on memory decoding of 0000:00:0a.0 \\(command 0x06\\), whose BARs the kernel left "
                       "unassigned"},
  };
  for (const Case& c : cases) {
    plat::outDword(0xCF8, 0x80000000u | c.device << 11 | (c.reg & ~3));
    const uint16_t port = static_cast<uint16_t>(0xCFC + (c.reg & 3));
    EXPECT_EXIT(c.width == 4 ? plat::outDword(port, c.value)
                : c.width == 2 ? plat::outWord(port, static_cast<uint16_t>(c.value))
                               : plat::outByte(port, static_cast<uint8_t>(c.value)),
                testing::ExitedWithCode(plat::kSetupFailed), std::string("^linux: ") + c.said);
  }
  EXPECT_EQ(before, fake::Tree::read(card_ / "config"));
  // Bus mastering, and decoding the kernel assigned, stay the program's.
  plat::outDword(0xCF8, 0x80000000u | 9 << 11 | 4);
  plat::outByte(0xCFC, 0x07);
  EXPECT_EQ(0x07, fake::Tree::read(card_ / "config")[4]);
  plat::outDword(0xCF8, 0x80000000u | 10 << 11 | 4);
  plat::outByte(0xCFC, 0x04);
  EXPECT_EQ(0x04, fake::Tree::read(tree_.device("0000:00:0a.0") / "config")[4]);
}

// Only a program that reads the shadow has the boot VGA device's ROM enabled.
TEST_F(LinuxProvider, TheShadowIsReadOnlyWhenReached) {
  install();
  configDword(0, 9, 0);
  auto romOpens = [&] {
    return std::count_if(tree_.kernel().opened.begin(), tree_.kernel().opened.end(),
                         [](const std::string& p) { return p.size() > 4 && p.substr(p.size() - 4) == "/rom"; });
  };
  EXPECT_EQ(0, romOpens());
  EXPECT_EQ(0x55u, plat::peekByte(plat::kLowMemory, 0xC0000));
  EXPECT_EQ(0xAAu, plat::peekByte(plat::kLowMemory, 0xC0001));
  EXPECT_EQ(1, romOpens());
}

// A refused VGA arbiter lock stops the legacy access before it is made.
TEST_F(LinuxProvider, ARefusedArbiterLockStopsLegacyVgaAccess) {
  const auto port = fs::path(tree_.root()) / "dev/port";
  const auto arbiter = fs::path(tree_.root()) / "dev/vga_arbiter";
  fake::Tree::write(port, std::vector<uint8_t>(0x10000, 0));
  fake::Tree::write(arbiter, std::string());
  struct Case {
    const char* refused;
    const char* said;
  } cases[] = {{"target", "target PCI:0000:01:00.0"}, {"lock", "lock io\\+mem"}};
  for (const Case& c : cases) {
    install();
    tree_.kernel().refuseWrites[arbiter.string()] = ENODEV;
    tree_.kernel().refusedText = c.refused;
    EXPECT_EXIT(plat::outByte(0x3C4, 0x12), testing::ExitedWithCode(plat::kSetupFailed),
                std::string("^linux: byte write of port 0x03c4 not made: the VGA arbiter refused \"") + c.said +
                    "\": No such device\n$");
    EXPECT_NE(0x12, fake::Tree::read(port)[0x3C4]);
  }
}

// The stopwatch of the programs on the modelled timer: channel 2, gated by
// port 0x61, counting down on the monotonic clock.
TEST_F(LinuxProvider, TheTimerModelRunsOnTheMonotonicClock) {
  install();
  plat::outByte(0x43, 0xB2);
  plat::outByte(0x42, 0xFF);
  plat::outByte(0x42, 0xFF);
  const uint8_t b = plat::inByte(0x61);
  plat::outByte(0x61, b & ~1);
  plat::outByte(0x61, b | 1);
  const auto started = std::chrono::steady_clock::now();
  plat::delayMicroseconds(5000);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  plat::outByte(0x43, 0x80);
  uint16_t count = plat::inByte(0x42);
  count = static_cast<uint16_t>(count | plat::inByte(0x42) << 8);
  const uint32_t ticks = 0xFFFF - count;
  EXPECT_GE(waited, 0.005);
  EXPECT_GE(ticks, 5000u * 1193182 / 1000000);  // at least the 5 ms asked
  EXPECT_LT(ticks, 0x8000u);
}

TEST_F(LinuxProvider, ThePciBiosIsAnsweredFromConfigurationSpace) {
  install();
  uint32_t header = 0;
  for (uint32_t p = 0xE0000; p < 0xFFFF0 && !header; p += 16)
    if (plat::peekDword(plat::kLowMemory, p) == 0x5F32335F) header = p;  // "_32_"
  ASSERT_NE(0u, header);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < 16u * plat::peekByte(plat::kLowMemory, header + 9); ++i)
    sum = static_cast<uint8_t>(sum + plat::peekByte(plat::kLowMemory, header + i));
  EXPECT_EQ(0, sum);
  plat::Regs32 r;
  r.eax = 0x49435024;  // "$PCI"
  plat::farCall32(plat::peekDword(plat::kLowMemory, header + 4), r);
  ASSERT_EQ(0u, r.eax & 0xFF);
  const uint32_t entry = r.ebx + r.edx;
  struct Call {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    bool carry;
    uint32_t ebxOut, ecxOut;
  } calls[] = {
      {0xB102, 0, 0x3A03, 0x1D4B, 0, 0, false, 0x0048, 0},   // find: bus 0, device 9
      {0xB102, 0, 0x3A03, 0x1D4B, 1, 0, true, 0, 0},          // no second one
      {0xB10A, 0x0048, 0, 0, 0, 0x10, false, 0x0048, kCardBar0},
      {0xB109, 0x0100, 0, 0, 0, 0x02, false, 0x0100, 0x0C41},  // device id of 01:00.0
      {0xB109, 0x0048, 0, 0, 0, 0x03, true, 0x0048, 0},        // unaligned word
      {0xB10A, 0x0028, 0, 0, 0, 0x00, false, 0x0028, 0xFFFFFFFF},  // absent function
  };
  for (const Call& c : calls) {
    plat::Regs32 q{c.eax, c.ebx, c.ecx, c.edx, c.esi, c.edi, false};
    plat::farCall32(entry, q);
    EXPECT_EQ(c.carry, q.carry) << std::hex << c.eax;
    if (c.carry) continue;
    EXPECT_EQ(c.ebxOut, q.ebx & 0xFFFF) << std::hex << c.eax;
    if (c.eax != 0xB102) {
      EXPECT_EQ(c.ecxOut, c.eax == 0xB109 ? (q.ecx & 0xFFFF) : q.ecx) << std::hex << c.eax;
    }
  }
}

// DMA and the interrupt go only to a function the program works with (here
// once it reached the card's BAR): the machine's other bus masters and
// devices sharing the line stay the kernel's.
TEST_F(LinuxProvider, DmaAndInterruptNeedVfio) {
  install();
  EXPECT_NE(std::string::npos, plat::linuxhw::capabilityLine().find("2 PCI functions"));
  uint16_t segment = 0;
  plat::Handle selector = 0;
  EXPECT_EQ(0, plat::allocDosBuffer(0x100, &segment, &selector));  // the card is not the program's yet
  EXPECT_EQ(1, plat::setIrqEnabled(11, 1));
  EXPECT_EQ(0, plat::setIrqEnabled(11, 0));
  plat::Handle bar = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(bar, kCardBar0, 0x1000));
  plat::peekDword(bar, 0);
  EXPECT_EXIT(plat::allocDosBuffer(0x8FFF, &segment, &selector), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: 0000:00:09.0 is bound to snd_card \\(not vfio-pci\\).*driver_override");
  EXPECT_EXIT(plat::setIrqEnabled(11, 1), testing::ExitedWithCode(plat::kSetupFailed),
              "linux: 0000:00:09.0 is bound to snd_card \\(not vfio-pci\\)");
  // A line no function of the program's uses only changes the model's mask.
  EXPECT_EQ(1, plat::setIrqEnabled(10, 1));
  EXPECT_EQ(0, plat::setIrqEnabled(10, 0));
}

TEST_F(LinuxProvider, WithoutABusMasterTheBufferIsPlainMemory) {
  auto cfg = fake::Tree::read(card_ / "config");
  cfg[4] = 0x02;
  fake::Tree::write(card_ / "config", cfg);
  install();
  uint16_t segment = 0;
  plat::Handle selector = 0;
  ASSERT_EQ(0, plat::allocDosBuffer(0x100, &segment, &selector));
  EXPECT_EQ(0x2000u, segment);
  plat::pokeDword(selector, 0, 0x12345678);
  EXPECT_EQ(0x12345678u, plat::peekDword(plat::kLowMemory, 0x20000));
}

// int 10h runs the boot VGA device's ROM through the table the firmware left
// (read from /dev/mem): its port write reaches the host with its width and
// value, AX comes back; a port no device found answers is kept from it.
TEST_F(LinuxProvider, TheVideoBiosRunsFromTheShadowThroughTheFirmwareTable) {
  std::vector<uint8_t> rom(0x800, 0);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  const std::vector<uint8_t> handler = {
      0xBA, 0xC4, 0x03,  // mov dx, 0x3c4
      0x88, 0xD8,        // mov al, bl
      0xEE,              // out dx, al
      0xE6, 0x80,        // out 0x80, al: no device found answers it
      0xB8, 0x34, 0x12,  // mov ax, 0x1234
      0xCF};             // iret
  std::copy(handler.begin(), handler.end(), rom.begin() + 0x10);
  fake::Tree::write(board_ / "rom", rom);
  std::vector<uint8_t> tables(0x500, 0);
  tables[0x40] = 0x10;  // int 10h at c000:0010
  tables[0x43] = 0xC0;
  fake::Tree::write(fs::path(tree_.root()) / "dev/mem", tables);
  fake::Tree::write(fs::path(tree_.root()) / "dev/port", std::vector<uint8_t>(0x10000, 0));
  install();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0x1234, plat::callBiosInterrupt(0x10, 0x0003, 0x0055, 0, 0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0x55, fake::Tree::read(fs::path(tree_.root()) / "dev/port")[0x3C4]);
  EXPECT_EQ(0, fake::Tree::read(fs::path(tree_.root()) / "dev/port")[0x80]);
  EXPECT_EQ("linux: int 10h AX=0003: the video BIOS was kept from a byte write of port 0x0080: no device found there "
            "answers it\n",
            err);
}

TEST_F(LinuxProvider, WithoutTheFirmwareTableTheVideoBiosIsNotRunAndAxStays) {
  install();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0x0003, plat::callBiosInterrupt(0x10, 0x0003, 0, 0, 0));
  EXPECT_EQ("linux: int 10h: ROM not initialised by firmware (vector 0000:0000); AX left at 0003\n",
            testing::internal::GetCapturedStderr());
}

TEST(ProviderTable, LookedUpByNameAndAnEmptyEntryRefused) {
  ASSERT_EQ(&plat::benchOps, plat::findProvider("bench"));
  ASSERT_EQ(&plat::linuxOps, plat::findProvider("linux"));
  EXPECT_EQ(nullptr, plat::findProvider("dos"));
  EXPECT_EQ(nullptr, plat::missingEntry(plat::benchOps));
  EXPECT_EQ(nullptr, plat::missingEntry(plat::linuxOps));
  plat::Ops partial = plat::linuxOps;
  partial.delayMicroseconds = nullptr;
  EXPECT_STREQ("delayMicroseconds", plat::missingEntry(partial));
  partial = plat::benchOps;
  partial.saveSnapshot = nullptr;  // optional
  EXPECT_EQ(nullptr, plat::missingEntry(partial));
}

}  // namespace

namespace {

uint32_t benchConfig(int device, int reg) {
  plat::outDword(0xCF8, 0x80000000u | device << 11 | reg);
  return plat::inDword(0xCFC);
}

// Opening a VFIO device makes the kernel clear its bus mastering and reset
// it (the bench host does the same): it is opened at start, so what the
// program sets up afterwards stays, through its first capture buffer.
TEST(LinuxOverBench, VfioIsOpenedBeforeTheProgramSetsUpTheCard) {
  ::setenv("DIAG_BENCH", "", 1);
  std::string error;
  auto host = plat::linuxhw::makeBenchHost(error);
  ASSERT_TRUE(host) << error;
  ASSERT_TRUE(plat::linuxhw::linuxInstall(std::move(host), error)) << error;
  EXPECT_NE(std::string::npos, plat::linuxhw::capabilityLine().find("opened at start: 0000:00:09.0"))
      << plat::linuxhw::capabilityLine();
  EXPECT_EQ(0u, benchConfig(9, 4) & 0x4) << "opened, the card lost its bus mastering";
  plat::outDword(0xCF8, 0x80000000u | 9 << 11 | 4);
  plat::outWord(0xCFC, static_cast<uint16_t>(benchConfig(9, 4) | 0x6));
  plat::Handle bar = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(bar, benchConfig(9, 0x10) & ~0xFu, 0x100));
  plat::peekDword(bar, 0);
  uint16_t segment = 0;
  plat::Handle selector = 0;
  ASSERT_EQ(0, plat::allocDosBuffer(0x1000, &segment, &selector));
  EXPECT_EQ(0x4u, benchConfig(9, 4) & 0x4) << "the program's bus mastering survives the DMA set-up";
}

// The bench host's plain memory is reached by the provider itself; once the
// machine's memory map changes (here the board stops decoding memory and
// starts again), the provider's accesses are the machine's own again until
// the new map is looked up.
TEST(LinuxOverBench, PlainMemoryIsReachedAsTheMachineMapsItNow) {
  ::setenv("DIAG_BENCH", "", 1);
  std::string error;
  auto host = plat::linuxhw::makeBenchHost(error);
  ASSERT_TRUE(host) << error;
  ASSERT_TRUE(plat::linuxhw::linuxInstall(std::move(host), error)) << error;
  int board = 0;  // bus << 5 | device
  const auto config = [&board](int reg) {
    plat::outDword(0xCF8, 0x80000000u | board << 11 | reg);
    return plat::inDword(0xCFC);
  };
  while (board < 256 * 32 && (config(8) >> 8) != 0x030000) ++board;
  ASSERT_LT(board, 256 * 32) << "a graphics board";
  uint32_t frameBuffer = 0;
  for (int reg = 0x10; reg < 0x28 && !frameBuffer; reg += 4)
    if ((config(reg) & 0x9) == 0x8) frameBuffer = config(reg) & ~0xFu;  // prefetchable memory
  ASSERT_NE(0u, frameBuffer);
  const uint32_t command = config(4) & 0xFFFF;
  const auto setCommand = [&board](uint32_t value) {
    plat::outDword(0xCF8, 0x80000000u | board << 11 | 4);
    plat::outWord(0xCFC, static_cast<uint16_t>(value));
  };
  // Two windows on it, both reached before the map changes: the change is
  // found through the first, and the second must not keep the old map.
  const plat::Handle fb = plat::allocHandle(), other = plat::allocHandle();
  ASSERT_EQ(0, plat::mapPhysical(fb, frameBuffer, 0x1000));
  ASSERT_EQ(0, plat::mapPhysical(other, frameBuffer + 0x1000, 0x1000));
  plat::pokeDword(fb, 0x40, 0x12345678);
  plat::pokeDword(other, 0x40, 0x9ABCDEF0);
  EXPECT_EQ(0x12345678u, plat::peekDword(fb, 0x40));
  EXPECT_EQ(0x9ABCDEF0u, plat::peekDword(other, 0x40));
  setCommand(command & ~0x2u);
  EXPECT_EQ(0xFFFFFFFFu, plat::peekDword(fb, 0x40)) << "nothing answers while the board decodes no memory";
  EXPECT_EQ(0xFFFFFFFFu, plat::peekDword(other, 0x40));
  plat::pokeDword(other, 0x40, 0xCAFEF00D);
  EXPECT_EQ(0xFFFFu, plat::peekWord(other, 0x42));
  setCommand(command);
  EXPECT_EQ(0x12345678u, plat::peekDword(fb, 0x40));
  EXPECT_EQ(0x9ABCDEF0u, plat::peekDword(other, 0x40)) << "the write made while nothing answered is lost";
  plat::pokeWord(other, 0x42, 0xBEEF);
  EXPECT_EQ(0xBEEFDEF0u, plat::peekDword(other, 0x40));
  EXPECT_EQ(0xEFu, plat::peekByte(other, 0x42));
}

}  // namespace
