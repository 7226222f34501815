// The kernel host over a fake sysfs tree: discovery, BAR look-up and page
// offsets, access widths, the ROM protocol, the byte-only /dev/port rule and
// the refusal lines.
#include <gtest/gtest.h>

#include "platform/linux/sysfs_host.h"
#include "tests/platform/fake_sysfs.h"

namespace {

using plat::linuxhw::SysfsHost;

TEST(SysfsDiscovery, FunctionsSortedWithResourcesDriverAndBootVga) {
  fake::Tree t;
  t.addFunction("0000:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000), {{0xFEBF0000, 0x4000}, {0xF8000000, 0x2000000}},
                0x10000, 0xFEBE0000);
  t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100), {{0xFEBF1800, 0x800}, {0xE000, 0x40, true}});
  t.addFunction("0001:00:00.0", fake::header(0x8086, 0x1234, 0x060000));  // another domain: not reached
  std::filesystem::create_directories(t.device("0000:00:1f.7").parent_path() / "not-a-function");
  t.bind("0000:00:09.0", "snd_card");
  fake::Tree::write(t.device("0000:01:00.0") / "boot_vga", std::string("1\n"));

  SysfsHost host(t.root());
  const auto& f = host.functions();
  ASSERT_EQ(2u, f.size());
  EXPECT_EQ("0000:00:09.0", f[0].name());
  EXPECT_EQ("0000:01:00.0", f[1].name());
  EXPECT_EQ("snd_card", f[0].driver);
  EXPECT_EQ("", f[1].driver);
  EXPECT_FALSE(f[0].bootVga);
  EXPECT_TRUE(f[1].bootVga);
  EXPECT_EQ(0xFEBF1800u, f[0].bars[0].start);
  EXPECT_EQ(0x800u, f[0].bars[0].size());
  EXPECT_TRUE(f[0].bars[1].io);
  EXPECT_EQ(0x40u, f[0].bars[1].size());
  EXPECT_EQ(0u, f[0].bars[2].size());
  EXPECT_EQ(0x2000000u, f[1].bars[1].size());
  EXPECT_EQ(0x10000u, f[1].rom.size());
}

TEST(SysfsConfig, ReadsAndWritesOfEachWidthAtTheirOffsets) {
  fake::Tree t;
  std::vector<uint8_t> cfg = fake::header(0x1D4B, 0x3A03, 0x040100, 0x0007, 11);
  t.addFunction("0000:00:09.0", cfg);
  SysfsHost host(t.root());
  struct Case {
    uint32_t offset;
    int width;
    uint32_t expected;
  } reads[] = {{0, 4, 0x3A031D4B}, {0, 2, 0x1D4B}, {2, 2, 0x3A03}, {1, 1, 0x1D}, {4, 1, 0x07}, {0x3C, 1, 11}, {10, 2, 0x0401}, {9, 1, 0x00}};
  for (const Case& c : reads) {
    uint32_t v = 0;
    EXPECT_EQ(0, host.configRead(0, c.offset, c.width, v));
    EXPECT_EQ(c.expected, v) << "offset " << c.offset << " width " << c.width;
  }
  // A write changes exactly its own bytes.
  EXPECT_EQ(0, host.configWrite(0, 0x41, 2, 0xBEEF));
  EXPECT_EQ(0, host.configWrite(0, 0x44, 4, 0x12345678));
  EXPECT_EQ(0, host.configWrite(0, 0x3C, 1, 5));
  const auto bytes = fake::Tree::read(t.device("0000:00:09.0") / "config");
  const std::vector<uint8_t> expected = {0x00, 0xEF, 0xBE, 0x00, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin() + 0x40, bytes.begin() + 0x48));
  EXPECT_EQ(5, bytes[0x3C]);
}

TEST(SysfsConfig, PastWhatTheKernelLetsThisUserReadIsAnError) {
  fake::Tree t;
  t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100), {}, 0, 0, 64);
  SysfsHost host(t.root());
  uint32_t v = 0;
  EXPECT_EQ(0, host.configRead(0, 60, 4, v));
  EXPECT_EQ(EIO, host.configRead(0, 64, 4, v));
}

TEST(SysfsConfig, ARefusedWriteReturnsItsErrno) {
  fake::Tree t;
  t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100));
  std::filesystem::remove(t.device("0000:00:09.0") / "config");
  std::filesystem::create_symlink("/dev/full", t.device("0000:00:09.0") / "config");
  SysfsHost host(t.root());
  EXPECT_EQ(ENOSPC, host.configWrite(0, 4, 2, 6));
}

// A BAR that does not begin a page: the file maps from the page holding it.
TEST(SysfsBars, MappedAtTheirPageOffsetWithExactWidths) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100), {{0xFEBF1800, 0x800}});
  std::vector<uint8_t> file(0x1000, 0);
  for (int i = 0; i < 8; ++i) file[0x800 + i] = static_cast<uint8_t>(0x10 + i);
  fake::Tree::write(dev / "resource0", file);
  SysfsHost host(t.root());
  std::string error;
  auto bar = host.mapBar(0, 0, error);
  ASSERT_TRUE(bar) << error;
  EXPECT_EQ(0x13121110u, bar->read(0, 4));
  EXPECT_EQ(0x1514u, bar->read(4, 2));
  EXPECT_EQ(0x17u, bar->read(7, 1));
  bar->write(1, 1, 0xAA);
  bar->write(2, 2, 0xCCBB);
  bar->write(4, 4, 0x44332211);
  bar.reset();
  const auto after = fake::Tree::read(dev / "resource0");
  const std::vector<uint8_t> expected = {0x10, 0xAA, 0xBB, 0xCC, 0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(expected, std::vector<uint8_t>(after.begin() + 0x800, after.begin() + 0x808));
  EXPECT_EQ(0, after[0x7FF]);
}

TEST(SysfsBars, AMissingResourceFileIsNamed) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100), {{0xFEBF0000, 0x1000}});
  std::filesystem::remove(dev / "resource0");
  SysfsHost host(t.root());
  std::string error;
  EXPECT_FALSE(host.mapBar(0, 0, error));
  EXPECT_NE(std::string::npos, error.find("resource0")) << error;
}

// The kernel decodes the ROM between "1" and "0" written to the file: the
// image is read while enabled, and the ROM is disabled after.
TEST(SysfsRom, EnabledForTheReadAndDisabledAfter) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000), {}, 0x800, 0xFEBE0000);
  std::vector<uint8_t> rom(0x800, 0);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[2] = 4;
  fake::Tree::write(dev / "rom", rom);
  fake::Tree::write(dev / "boot_vga", std::string("1"));
  SysfsHost host(t.root());
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(host.readRom(0, image, error)) << error;
  ASSERT_EQ(0x800u, image.size());
  EXPECT_EQ('1', image[0]);  // what the enable wrote: the read came after it
  EXPECT_EQ(0xAA, image[1]);
  EXPECT_EQ('0', fake::Tree::read(dev / "rom")[0]);
  EXPECT_EQ(image.size(), host.shadowRom().size());
}

// A ROM range longer than its file (no kernel's tree: the fuzzer's) is read
// as far as the file goes, not allocated in full.
TEST(SysfsRom, ARangeBeyondTheFileIsReadAsFarAsTheFileGoes) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000), {}, ~0ull, 0);
  fake::Tree::write(dev / "rom", std::vector<uint8_t>(0x800, 0xAA));
  SysfsHost host(t.root());
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(host.readRom(0, image, error)) << error;
  EXPECT_EQ(0x800u, image.size());
}

// Without ioperm only /dev/port is left, and it carries single bytes.
TEST(SysfsPorts, DevPortCarriesBytesOnly) {
  fake::Tree t;
  fake::Tree::write(std::filesystem::path(t.root()) / "dev/port", std::vector<uint8_t>(0x10000, 0));
  SysfsHost host(t.root());
  if (host.portSummary().rfind("ioperm", 0) == 0) GTEST_SKIP() << "this machine grants ioperm: " << host.portSummary();
  EXPECT_NE(std::string::npos, host.portSummary().find("/dev/port")) << host.portSummary();
  struct Case {
    uint16_t port;
    int width;
    bool reachable;
  } cases[] = {{0x201, 1, true}, {0x201, 2, false}, {0x3C0, 4, false}, {0xE000, 1, true}};
  for (const Case& c : cases) EXPECT_EQ(c.reachable, host.canReach(c.port, c.width)) << c.port << "/" << c.width;
  host.portOut(0x201, 1, 0x5A);
  EXPECT_EQ(0x5Au, host.portIn(0x201, 1));
  EXPECT_EQ(0x5A, fake::Tree::read(std::filesystem::path(t.root()) / "dev/port")[0x201]);
}

TEST(SysfsPorts, NoneWithoutIopermOrDevPort) {
  fake::Tree t;
  SysfsHost host(t.root());
  if (host.portSummary().rfind("ioperm", 0) == 0) GTEST_SKIP() << "this machine grants ioperm: " << host.portSummary();
  EXPECT_EQ(0u, host.portSummary().rfind("none (ioperm", 0)) << host.portSummary();
  EXPECT_FALSE(host.canReach(0x201, 1));
}

TEST(SysfsRefusals, EveryLine) {
  fake::Tree t;
  t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100, 0x0006, 11));
  t.addFunction("0000:00:0a.0", fake::header(0x1D4B, 0x3A03, 0x040100, 0x0006, 10));
  t.bind("0000:00:09.0", "snd_card");
  SysfsHost host(t.root());
  host.privileged = true;
  EXPECT_EQ("", host.refusal());
  host.privileged = false;
  EXPECT_NE(std::string::npos, host.refusal().find("needs root")) << host.refusal();

  SysfsHost none(t.root() + "/nowhere");
  none.privileged = true;
  EXPECT_NE(std::string::npos, none.refusal().find("no readable PCI tree at " + t.root() + "/nowhere/sys/bus/pci/devices"))
      << none.refusal();

  EXPECT_EQ("none (no /dev/vfio)", host.dmaSummary());
  std::string error;
  EXPECT_FALSE(host.attachDma(0, error));
  for (const char* want : {"0000:00:09.0 is bound to snd_card (not vfio-pci)",
                           "echo vfio-pci > /sys/bus/pci/devices/0000:00:09.0/driver_override"})
    EXPECT_NE(std::string::npos, error.find(want)) << error;
  EXPECT_NE(0u, error.rfind("linux: ", 0)) << "the provider says whose line it is: " << error;
  EXPECT_FALSE(host.armInterrupt(1, error));
  EXPECT_NE(std::string::npos, error.find("0000:00:0a.0 is bound to no driver (not vfio-pci)")) << error;
}

}  // namespace
