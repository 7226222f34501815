// The kernel host over a fake sysfs tree: discovery, BAR look-up and page
// offsets, access widths, the ROM protocol, the byte-only /dev/port rule and
// the refusal lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/linux/sysfs_files.h"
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

  SysfsHost host(t.root(), t.kernel());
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
  SysfsHost host(t.root(), t.kernel());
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
  SysfsHost host(t.root(), t.kernel());
  uint32_t v = 0;
  EXPECT_EQ(0, host.configRead(0, 60, 4, v));
  EXPECT_EQ(EIO, host.configRead(0, 64, 4, v));
}

// A read-only /sys (a container) refuses the read-write open with EROFS, an
// immutable file with EPERM: reads go on, and a write gets that reason.
TEST(SysfsConfig, ARefusedWriteReturnsTheReasonOfTheRefusal) {
  for (int refusal : {EROFS, EPERM}) {
    fake::Tree t;
    t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100));
    t.kernel().refuseWrite[(t.device("0000:00:09.0") / "config").string()] = refusal;
    SysfsHost host(t.root(), t.kernel());
    uint32_t v = 0;
    EXPECT_EQ(0, host.configRead(0, 0, 2, v));
    EXPECT_EQ(0x1D4Bu, v);
    EXPECT_EQ(refusal, host.configWrite(0, 4, 2, 6)) << std::strerror(refusal);
  }
}

// Thousands of functions (SR-IOV) must not use up the process's files.
TEST(SysfsConfig, OnlyAFewConfigFilesStayOpen) {
  fake::Tree t;
  for (int d = 0; d < 32; ++d)
    for (int f = 0; f < 2; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, "0000:02:%02x.%x", d, f);
      t.addFunction(name, fake::header(0x8086, static_cast<uint16_t>(d), 0x020000));
    }
  SysfsHost host(t.root(), t.kernel());
  ASSERT_EQ(64u, host.functions().size());
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < host.functions().size(); ++i) {
      uint32_t v = 0;
      ASSERT_EQ(0, host.configRead(i, 2, 2, v));
      EXPECT_EQ(i / 2, v);
    }
  EXPECT_LE(t.kernel().maxOpen, 6u);
}

// A BAR that does not begin a page: the file maps from the page holding it.
TEST(SysfsBars, MappedAtTheirPageOffsetWithExactWidths) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100), {{0xFEBF1800, 0x800}});
  std::vector<uint8_t> file(0x1000, 0);
  for (int i = 0; i < 8; ++i) file[0x800 + i] = static_cast<uint8_t>(0x10 + i);
  fake::Tree::write(dev / "resource0", file);
  SysfsHost host(t.root(), t.kernel());
  std::string error;
  auto bar = host.mapBar(0, 0, error);
  ASSERT_TRUE(bar) << error;
  EXPECT_EQ(0x13121110u, bar->read(0, 4));
  EXPECT_EQ(0x1514u, bar->read(4, 2));
  EXPECT_EQ(0x17u, bar->read(7, 1));
  EXPECT_EQ(0x1211u, bar->read(1, 2));  // unaligned, as the program's own code may make them
  EXPECT_EQ(0x16151413u, bar->read(3, 4));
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
  SysfsHost host(t.root(), t.kernel());
  std::string error;
  EXPECT_FALSE(host.mapBar(0, 0, error));
  EXPECT_NE(std::string::npos, error.find("resource0")) << error;
}

// The kernel decodes the ROM from a write to the file until "0\n" at its
// start, and gives a page per read: the whole ROM is read while enabled,
// and it is disabled after, whatever the read gave.
TEST(SysfsRom, ReadWholeWhileEnabledAndDisabledAfter) {
  struct Case {
    size_t size;
    int readErrno;  // 0: the read succeeds
  } cases[] = {{0x800, 0}, {0x10000, 0}, {0x10000, ENOMEM}};
  for (const Case& c : cases) {
    fake::Tree t;
    const auto dev = t.addFunction("0000:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000), {}, c.size, 0xFEBE0000);
    fake::Tree::write(dev / "rom", fake::rom(c.size));
    fake::Tree::write(dev / "boot_vga", std::string("1"));
    if (c.readErrno) t.kernel().refuseRead[(dev / "rom").string()] = c.readErrno;
    SysfsHost host(t.root(), t.kernel());
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_EQ(c.readErrno == 0, host.readRom(0, image, error)) << error;
    if (c.readErrno == 0) {
      EXPECT_EQ(fake::rom(c.size), image) << c.size;
      EXPECT_EQ(fake::rom(c.size), host.shadowRom());
    } else {
      EXPECT_NE(std::string::npos, error.find(std::strerror(c.readErrno))) << error;
    }
    ASSERT_LE(2u, t.kernel().romWrites.size());
    EXPECT_EQ("1\n", t.kernel().romWrites[0]);
    EXPECT_EQ("0\n", t.kernel().romWrites[1]);
  }
}

// Without its signature the kernel answers EIO: the board's ROM is erased,
// and a bus gives all ones for it, for the program's checksum to find.
TEST(SysfsRom, AnErasedRomReadsAsAllOnes) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000), {}, 0x8000, 0xFEBE0000);
  fake::Tree::write(dev / "rom", std::vector<uint8_t>(0x8000, 0));
  SysfsHost host(t.root(), t.kernel());
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(host.readRom(0, image, error)) << error;
  EXPECT_EQ(std::vector<uint8_t>(0x8000, 0xFF), image);
  EXPECT_EQ("0\n", t.kernel().romWrites.back());
}

// Files no kernel gives but a bad tree can: named with the reason before use.
TEST(SysfsFiles, WhatNoKernelGivesIsRefusedWithOneLine) {
  const std::string good = "0x00000000febf0000 0x00000000febf0fff 0x0000000000040200\n";
  const std::string none = "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  auto lines = [&](const std::string& bar0, const std::string& rom) {
    std::string text = bar0;
    for (int i = 0; i < 5; ++i) text += none;
    return text + rom;
  };
  struct Case {
    const char* what;
    std::string resource;  // "" for a FIFO
    const char* said;
  } cases[] = {
      {"backwards BAR", lines("0x00000000febf0fff 0x00000000febf0000 0x0000000000040200\n", none),
       "resource line 1: end 0xfebf0000 before start 0xfebf0fff"},
      {"backwards ROM", lines(good, "0x00000000febe0000 0x00000000febd0000 0x0000000000046200\n"),
       "resource line 7: end 0xfebd0000 before start 0xfebe0000"},
      {"huge ROM", lines(good, "0x0000000100000000 0x00000001ffffffff 0x0000000000046200\n"),
       "resource line 7: a ROM of 0x100000000 bytes"},
      {"FIFO", "", "resource is a FIFO, where the kernel gives a regular file"},
      {"config FIFO", lines(good, none), "config is a FIFO, where the kernel gives a regular file"},
      {"boot_vga FIFO", lines(good, none), "boot_vga is a FIFO, where the kernel gives a regular file"},
  };
  for (const Case& c : cases) {
    fake::Tree t;
    const auto dev = t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100));
    std::filesystem::remove(dev / "resource");
    if (c.resource.empty()) ASSERT_EQ(0, mkfifo((dev / "resource").c_str(), 0600));
    else fake::Tree::write(dev / "resource", c.resource);
    for (const char* file : {"config", "boot_vga"})
      if (std::string(c.what) == std::string(file) + " FIFO") {
        std::filesystem::remove(dev / file);
        ASSERT_EQ(0, mkfifo((dev / file).c_str(), 0600));
      }
    SysfsHost host(t.root(), t.kernel());
    host.privileged = true;
    EXPECT_NE(std::string::npos, host.refusal().find(c.said)) << c.what << ": " << host.refusal();
    EXPECT_EQ(0u, host.refusal().rfind(dev.string(), 0)) << host.refusal();
  }
}

// A `resourceN` shorter than its BAR would end the process at the first
// access past its end.
TEST(SysfsBars, AResourceFileShorterThanItsBarIsNamed) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100), {{0xFEBF0000, 0x4000}});
  fake::Tree::write(dev / "resource0", std::vector<uint8_t>(0x1000, 0));
  SysfsHost host(t.root(), t.kernel());
  std::string error;
  EXPECT_FALSE(host.mapBar(0, 0, error));
  EXPECT_NE(std::string::npos, error.find("resource0 holds 4096 bytes, fewer than the 16384 of BAR 0")) << error;
}

// A board outside domain 0 is named: the program addresses one segment.
// A BAR the kernel could not place shows its size from 0, or carries the
// unset flag: it is no BAR the program may reach.
TEST(SysfsDiscovery, BarsTheKernelCouldNotPlaceAreNone) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100));
  std::string resource = "0x0000000000000000 0x0000000000000fff 0x0000000000040200\n"   // from 0
                         "0x00000000febf1000 0x00000000febf1fff 0x0000000020040200\n"   // unset
                         "0x00000000febf2000 0x00000000febf2fff 0x0000000000040200\n";  // placed
  for (int i = 0; i < 4; ++i) resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  fake::Tree::write(dev / "resource", resource);
  SysfsHost host(t.root(), t.kernel());
  ASSERT_EQ(1u, host.functions().size());
  EXPECT_EQ(0u, host.functions()[0].bars[0].size());
  EXPECT_EQ(0u, host.functions()[0].bars[1].size());
  EXPECT_EQ(0x1000u, host.functions()[0].bars[2].size());
}

TEST(SysfsDiscovery, BoardsInOtherDomainsAreNamed) {
  fake::Tree t;
  t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100));
  t.addFunction("0001:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000));
  t.addFunction("0002:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100));
  t.addFunction("0001:00:00.0", fake::header(0x8086, 0x1234, 0x060000));  // a bridge: not a board
  SysfsHost host(t.root(), t.kernel());
  EXPECT_EQ(1u, host.functions().size());
  const std::vector<std::string> expected = {
      "0001:01:00.0 (display controller) is in PCI domain 0001, which the program cannot address: not tested",
      "0002:00:09.0 (multimedia controller) is in PCI domain 0002, which the program cannot address: not tested"};
  EXPECT_EQ(expected, host.startNotes());
}

// A ROM range longer than its file (no kernel's tree: the fuzzer's, whose
// 16 EB range once aborted the run) is never allocated in full: such a range
// is refused, and what is read is at most the file.
TEST(SysfsRom, ARangeBeyondTheFileIsNeverAllocated) {
  fake::Tree t;
  const auto dev = t.addFunction("0000:01:00.0", fake::header(0x1E7A, 0x0C41, 0x030000), {}, ~0ull, 0);
  fake::Tree::write(dev / "rom", std::vector<uint8_t>(0x800, 0xAA));
  SysfsHost host(t.root());
  std::vector<uint8_t> image;
  std::string error;
  host.readRom(0, image, error);
  EXPECT_LE(image.size(), 0x800u);
}

// Without ioperm only /dev/port is left, and it carries single bytes.
TEST(SysfsPorts, DevPortCarriesBytesOnly) {
  fake::Tree t;
  fake::Tree::write(std::filesystem::path(t.root()) / "dev/port", std::vector<uint8_t>(0x10000, 0));
  SysfsHost host(t.root(), t.kernel());
  // Under a root other than / the machine's own ports are never used.
  EXPECT_EQ("bytes only through /dev/port (no ioperm under a root other than /)", host.portSummary());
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
  SysfsHost host(t.root(), t.kernel());
  EXPECT_EQ("none (no ioperm under a root other than /, no /dev/port)", host.portSummary());
  EXPECT_FALSE(host.canReach(0x201, 1));
}

TEST(SysfsRefusals, EveryLine) {
  fake::Tree t;
  t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100, 0x0006, 11));
  t.addFunction("0000:00:0a.0", fake::header(0x1D4B, 0x3A03, 0x040100, 0x0006, 10));
  t.bind("0000:00:09.0", "snd_card");
  SysfsHost host(t.root(), t.kernel());
  host.privileged = true;
  EXPECT_EQ("", host.refusal());
  host.privileged = false;
  EXPECT_NE(std::string::npos, host.refusal().find("needs root")) << host.refusal();

  SysfsHost none(t.root() + "/nowhere", t.kernel());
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

// A card bound to vfio-pci is opened at start or not at all: its refusal is
// kept for the first DMA or interrupt, and the summary names it.
TEST(SysfsRefusals, VfioIsOpenedAtStartOrNamedAsNotOpened) {
  fake::Tree t;
  t.addFunction("0000:00:09.0", fake::header(0x1D4B, 0x3A03, 0x040100, 0x0006, 11));
  t.bind("0000:00:09.0", "vfio-pci");
  std::filesystem::create_directories(std::filesystem::path(t.root()) / "dev/vfio");
  fake::Tree::write(std::filesystem::path(t.root()) / "dev/vfio/vfio", std::string());
  SysfsHost host(t.root(), t.kernel());
  host.claimBound();
  EXPECT_EQ("VFIO (1 functions bound to vfio-pci; opened at start: none; not opened: 0000:00:09.0)", host.dmaSummary());
  std::string error;
  EXPECT_FALSE(host.attachDma(0, error));
  EXPECT_EQ("0000:00:09.0 has no IOMMU group: DMA and interrupts need the IOMMU, enabled in the firmware setup and on the "
            "kernel command line",
            error);
  const auto opens = t.kernel().opened.size();
  EXPECT_FALSE(host.armInterrupt(0, error));
  EXPECT_EQ(opens, t.kernel().opened.size()) << "nothing is opened after start";
}

}  // namespace

namespace {

// The parsers take bytes alone, for any text a bad tree can hold.
TEST(SysfsFiles, NamesAndResourceLinesParsedFromTheirTextAlone) {
  struct Name {
    const char* text;
    bool ok;
    unsigned domain;
  } names[] = {{"0000:01:00.0", true, 0},  {"0001:02:1f.7", true, 1}, {"0000:01:20.0", false, 0},
               {"0000:01:00.8", false, 0}, {"0000:01:00.0x", false, 0}, {"0000:01:00", false, 0}, {"", false, 0}};
  for (const Name& n : names) {
    plat::linuxhw::Function f;
    unsigned domain = 99;
    EXPECT_EQ(n.ok, plat::linuxhw::parseFunctionName(n.text, domain, f)) << n.text;
    if (n.ok) {
      EXPECT_EQ(n.domain, domain) << n.text;
    }
  }
  struct Text {
    const char* text;
    const char* fault;  // "" when it could be a kernel's
  } texts[] = {{"", ""},
               {"garbage\n\n\n", ""},
               {"0x1000 0xfff 0x200\n", "line 1: end 0xfff before start 0x1000"},
               {"0x0 0xffffffffffffffff 0x200\n", ""},  // from 0: not placed
               {"\n\n\n\n\n\n0x100000000 0x1ffffffff 0x46200\n", "line 7: a ROM of 0x100000000 bytes"}};
  for (const Text& t : texts) {
    plat::linuxhw::Function f;
    const std::string fault = plat::linuxhw::parseResources(t.text, f);
    EXPECT_EQ(0u, fault.rfind(t.fault, 0)) << t.text << " gave " << fault;
    EXPECT_EQ(std::string(t.fault).empty(), fault.empty()) << t.text << " gave " << fault;
  }
  const uint8_t bytes[4] = {0x4B, 0x1D, 0x03, 0x3A};
  EXPECT_EQ(0x3A031D4Bu, plat::linuxhw::configValue(bytes, 4));
  EXPECT_EQ(0x1Du, plat::linuxhw::configValue(bytes + 1, 1));
}

}  // namespace
