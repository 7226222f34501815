// Memory-controller defaults and memory-type settings.
#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/memory/mctl.h"

namespace {

class Mctl : public vt::BenchTest {};

// Each chip's timing word must arrive both in the board record and in the global default.
// Revisions 1 and 2 of device 0x0C20 differ only in bit 0.
TEST_F(Mctl, TimingWordPerChip) {
  struct Case {
    const char* keys;
    uint32_t mctlwtst;
  } cases[] = {
      {"device_id = 0x0C20\nrevision = 1\nmemory_mb = 4", 0x00030100},
      {"device_id = 0x0C20\nrevision = 2\nmemory_mb = 4", 0x00030101},
      {"device_id = 0x0C21\nmemory_mb = 4", 0x00030101},
      {"device_id = 0x0C50", 0x03250A21},
      {"device_id = 0x0C41", 0xA4A4D522},
      {"device_id = 0x0C60\nrevision = 0x81\nmemory_mb = 32", 0x04A450A1},
  };
  for (const Case& c : cases) {
    discover(vt::boardBench(c.keys));
    EXPECT_EQ(currentBoard->mctlwtst, c.mctlwtst) << c.keys;
    EXPECT_EQ(mctlwtstDefault, c.mctlwtst) << c.keys;
  }
}

// The two arguments replace the low and the high hex digit, and 15 asks for the chip's default
// digit. On the first board 0x22 with (5, 15) gives 0x25. On the second, (15, 3) turns 0x05 into
// 0x30 and not 0x35, so a call does not build on the one before it.
TEST_F(Mctl, CrtcExt6DefaultsAndOverrides) {
  discover(vt::boardBench("device_id = 0x0C41"));
  EXPECT_EQ(crtcExt6Default, 0x22);
  overwriteDefaultCrtcExt6(5, 15);
  EXPECT_EQ(crtcExt6Default, 0x25);
  discover(vt::boardBench("device_id = 0x0C60\nmemory_mb = 32"));
  overwriteDefaultCrtcExt6(5, 15);
  EXPECT_EQ(crtcExt6Default, 0x05);
  overwriteDefaultCrtcExt6(15, 3);
  EXPECT_EQ(crtcExt6Default, 0x30);
}

TEST_F(Mctl, ChipsWithoutTheRegistersAreReported) {
  discover(vt::boardBench("device_id = 0x0C30"));
  // Saved to show that the refused call prints its error and leaves the old default in place.
  uint8_t before = crtcExt6Default;
  EXPECT_EQ(vt::printed([] { setDefaultCrtcExt6(); }),
            "ERROR: setDefaultCrtcExt6() CHIPSET DETECTED DON'T HAVE CRTCEXT6 REGISTER\n");
  EXPECT_EQ(crtcExt6Default, before);
  EXPECT_EQ(vt::printed([] { setDefaultMctl(); }),
            "ERROR: setDefaultMctl() CHIPSET DETECTED DON'T HAVE MCTLWTST REGISTER\n");
}

TEST_F(Mctl, OptionTwoMemoryTypeAloneLeavesOptionUntouched) {
  discover(vt::boardBench("device_id = 0x0C50"));
  // A marker value: passing 15 as the first type must leave this register exactly as it is.
  pciWriteDword(1, 0, 0x40, 0x12345678);
  setMemoryTypeJasper(15, 2);
  EXPECT_EQ(pciReadDword(1, 0, 0x40), 0x12345678u);
  EXPECT_EQ((pciReadDword(1, 0, 0x50) >> 12) & 3, 2u);
  discover(vt::boardBench("device_id = 0x0C41"));
  setMemoryTypeMarble(15, 2);
  // Marble stores 3 for type 2, whereas Jasper above stores the 2 unchanged.
  EXPECT_EQ((pciReadDword(1, 0, 0x50) >> 12) & 3, 3u);
  setMemoryTypeMarble(15, 0);
  EXPECT_EQ((pciReadDword(1, 0, 0x50) >> 12) & 3, 0u);
}

// An invalid type prints its message and then gives the same result as type 0. In every row bit 14
// of the register agrees with hardpwmsk.
TEST_F(Mctl, MemoryTypeRows) {
  struct Case {
    bool marble;
    uint32_t type;
    uint8_t memType, hardpwmsk;
    uint32_t optionBits;  // Jasper: bit 12; Marble: bits 10-12
    bool pwmskBit;
    const char* message;
  } cases[] = {
      {false, 0, 3, 1, 0, true, ""},
      {false, 1, 4, 1, 1, true, ""},
      {false, 2, 0, 0, 1, false, ""},
      {false, 9, 3, 1, 0, true, "**** setMemoryTypeJasper invalid memory type *****\n"},
      {true, 0, 3, 1, 1, true, ""},
      {true, 1, 4, 1, 3, true, ""},
      {true, 2, 0, 0, 3, false, ""},
      {true, 7, 3, 1, 1, true, "**** setMemoryTypeMarble invalid memory type *****\n"},
  };
  for (const Case& c : cases) {
    discover(vt::boardBench(c.marble ? "device_id = 0x0C41" : "device_id = 0x0C50"));
    std::string out = vt::printed([&] { c.marble ? setMemoryTypeMarble(c.type, 15) : setMemoryTypeJasper(c.type, 15); });
    uint32_t option = pciReadDword(1, 0, 0x40);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(currentBoard->memType, c.memType) << c.marble << " " << c.type;
    EXPECT_EQ(currentBoard->hardpwmsk, c.hardpwmsk) << c.marble << " " << c.type;
    // The field is three bits wide on Marble and one bit on Jasper, so Marble type 1 reads as 3,
    // with bits 10 and 11 set.
    EXPECT_EQ(c.marble ? (option >> 10) & 7 : (option >> 12) & 1, c.optionBits) << c.marble << " " << c.type;
    EXPECT_EQ((option >> 14) & 1, c.pwmskBit ? 1u : 0u) << c.marble << " " << c.type;
  }
}

TEST_F(Mctl, MarbleTypesFromPinsTakeTheConfigurationCode) {
  discover(vt::boardBench("device_id = 0x0C41"));
  // 0x0D is binary 1101, and its low three bits give the 5 expected in bits 10-12.
  currentBoard->biosInfo->pinsV3[0x36] = 0x0D;  // code 5
  setMemoryTypeMarble(3, 15);
  EXPECT_EQ((pciReadDword(1, 0, 0x40) >> 10) & 7, 5u);
  EXPECT_EQ(currentBoard->memType, 4);
  // Types 3 and 4 end in the same memory types as 1 and 2, and type 4 likewise clears the hardware
  // mask.
  setMemoryTypeMarble(4, 15);
  EXPECT_EQ(currentBoard->memType, 0);
  EXPECT_EQ(currentBoard->hardpwmsk, 0);
}

}  // namespace
