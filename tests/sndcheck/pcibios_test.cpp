// Locating the PCI BIOS through the BIOS32 directory, and the configuration
// calls on the audio device.
#include <vector>

#include "platform/bench/bench_provider.h"
#include "sndcheck/pcibios/pcibios.h"
#include "test_support.h"

namespace {

// One row per simulated firmware. entryStored is kept apart from result because the two can
// differ: TwiceDifferentKeepsFirstEntry returns 0 and still leaves an entry address in
// pciBiosEntry.
struct FirmwareCase {
  const char* name;
  const char* firmware;  // the [firmware] table
  int result;
  const char* printed;
  bool entryStored;
  friend void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<FirmwareCase> kFirmwareCases = {
    {"Valid", "bios32 = \"valid\"", 1, "", true},
    {"None", "bios32 = \"none\"", 0, "ROROder Error:  Unable To Find BIOS32 Service Directory\n", false},
    {"BadChecksumIsNotSeen", "bios32 = \"bad-checksum\"", 0,
     "ROROder Error:  Unable To Find BIOS32 Service Directory\n", false},
    {"TwiceSame", "bios32 = \"twice-same\"", 1, "Done.\n", true},
    // The second directory has a two-paragraph header: only summing 32 bytes
    // finds it.
    {"TwiceDifferentKeepsFirstEntry", "bios32 = \"twice-different\"", 0,
     "\tROROder Error:  Multiple Entry Addresses For 32-Bit PCI Bios\nDone.\n", true},
    {"NoPciService", "pci_bios = false", 0,
     "\tPCI BIOS 32-Bit Services are not present\n\tROROder Error:  Unable To Determine Entry Address\n", false},
};

class Firmware : public SndcheckTest, public testing::WithParamInterface<FirmwareCase> {};

// The last check ties the search to its use: openPciDevice must give a record exactly when
// locatePciBios returned 1, so a stored entry alone is not enough to open the card.
TEST_P(Firmware, Located) {
  const FirmwareCase& c = GetParam();
  installBench(audioBench("irq = 11") + "[firmware]\n" + c.firmware + "\n");
  int result = -1;
  EXPECT_EQ(captureStdout([&] { result = locatePciBios(); }), c.printed);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(pciBiosEntry != 0, c.entryStored);
  PciDevice* d = nullptr;
  // Captured only to keep the text off the test output; it is not compared.
  captureStdout([&] { d = openPciDevice(kAudioDeviceId, kAudioVendorId); });
  EXPECT_EQ(d != nullptr, c.result == 1);
  delete d;
}

// The row name becomes the end of the test's name, so it must be unique in the table and hold
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Firmware, testing::ValuesIn(kFirmwareCases),
                         [](const testing::TestParamInfo<FirmwareCase>& i) { return std::string(i.param.name); });

// A ROM overlay over part of the firmware area, for headers the bench's
// firmware does not carry.
class RomOverlay : public bench::MemTarget {
 public:
  // region_ carries a raw pointer to this object, so an overlay must stay in place and alive while
  // the bench can read through it. The size comes from bytes_, as the parameter has already been
  // moved from.
  RomOverlay(uint32_t base, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    region_ = {this, 0, base, static_cast<uint32_t>(bytes_.size()), true, 9, 20, 20};
    plat::benchMachine().mem.add(&region_);
  }
  uint32_t memRead(int, uint32_t offset, int width) override {
    uint32_t v = 0;
    // Builds the value little-endian, highest byte first. Four bytes at offset 0 of a header give
    // 0x5F32335F; at offset 14 the two bytes past the end read as 0xFF and the result is
    // 0xFFFF0000.
    for (int i = width - 1; i >= 0; --i) v = v << 8 | (offset + i < bytes_.size() ? bytes_[offset + i] : 0xFF);
    return v;
  }
  void memWrite(int, uint32_t, int, uint32_t) override {}

 private:
  std::vector<uint8_t> bytes_;
  bench::MemRegion region_;
};

// Builds a 16-byte directory header: signature, entry address from byte 4 with the low byte first,
// length in 16-byte paragraphs at byte 9, checksum at byte 10.
std::vector<uint8_t> header(uint32_t entry, uint8_t length) {
  std::vector<uint8_t> h = {'_', '3', '2', '_', 0, 0, 0, 0, 0, length, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(entry >> (8 * i));
  uint8_t sum = 0;
  for (uint8_t b : h) sum = static_cast<uint8_t>(sum + b);
  // The sum was taken with this byte still 0, so storing its negative brings all 16 bytes to 0
  // modulo 256. For entry 0xE8100 and length 0 the sum is 0xB2 and the byte 0x4E.
  h[10] = static_cast<uint8_t>(-sum);
  return h;
}

// Headers whose checksum holds but which cannot be a directory: an empty
// one, and one naming an entry outside the firmware area. Calling into them
// would run whatever lies there.
TEST_F(SndcheckTest, HeadersThatCannotBeADirectoryAreNotCalled) {
  // With no directory of the bench's own, the two overlays are the only candidates. They come
  // after this call because their constructor adds them to the current machine.
  installBench(audioBench("irq = 11") + "[firmware]\nbios32 = \"none\"\n");
  RomOverlay empty(0xE8000, header(0xE8100, 0));
  // The length is valid here, so only the entry can rule it out: 0x100000 is the first address
  // past the area's end at 0xFFFFF.
  RomOverlay outside(0xE9000, header(0x00100000, 1));
  int result = -1;
  EXPECT_EQ(captureStdout([&] { result = locatePciBios(); }),
            "ROROder Error:  Unable To Find BIOS32 Service Directory\n");
  EXPECT_EQ(result, 0);
}

using PciCalls = SndcheckTest;

TEST_F(PciCalls, RecordHoldsTheValuesBeforeAnyChange) {
  installBench(audioBench("irq = 5\nbar0 = 0xE0001000\nbar1 = 0xE0040000"));
  PciDevice* d = openPciDevice(kAudioDeviceId, kAudioVendorId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->bar0, 0xE0001000u);
  EXPECT_EQ(d->bar1, 0xE0040000u);
  EXPECT_EQ(d->interruptLine, 5);
  EXPECT_EQ(d->bus, 0);
  // Device number in the upper five bits, function in the lower three: device 9, function 0.
  EXPECT_EQ(d->devFn, 9 << 3);
  EXPECT_EQ(d->deviceId, kAudioDeviceId);
  EXPECT_EQ(d->vendorId, kAudioVendorId);
  const uint8_t before = d->command;

  EXPECT_EQ(setBusMaster(*d, 1), 1);
  EXPECT_EQ(busMasterEnabled(*d), 1);
  EXPECT_EQ(setMemorySpace(*d, 0), 1);
  EXPECT_EQ(memorySpaceEnabled(*d), 0);
  // Changes the interrupt line register from 5 to 9 without going through the record, so
  // restorePciDevice has to write it back.
  EXPECT_TRUE(writeConfigByte(d->bus, d->devFn, 0x3C, 9));
  EXPECT_EQ(restorePciDevice(*d), 1);
  // Read back from configuration space, since the record alone would not show that the card was
  // restored.
  uint8_t command = 0, line = 0;
  ASSERT_TRUE(readConfigByte(d->bus, d->devFn, 0x04, command));
  ASSERT_TRUE(readConfigByte(d->bus, d->devFn, 0x3C, line));
  EXPECT_EQ(command, before);
  EXPECT_EQ(line, 5);
  delete d;
}

TEST_F(PciCalls, AbsentDeviceAndMisalignedRegister) {
  installBench("");
  EXPECT_EQ(captureStdout([] { EXPECT_EQ(openPciDevice(kAudioDeviceId, kAudioVendorId), nullptr); }), "");
  uint8_t bus = 0, devFn = 0;
  EXPECT_FALSE(findPciDevice(kAudioDeviceId, kAudioVendorId, bus, devFn));
  uint16_t word = 0;
  // The two reads differ only in the register, so the refusal of 0x01 comes from its odd offset
  // and not from the address 0, 0.
  EXPECT_FALSE(readConfigWord(0, 0, 0x01, word));
  EXPECT_TRUE(readConfigWord(0, 0, 0x02, word));
}

}  // namespace
