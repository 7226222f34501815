// Every chip of the family: a bench board with a valid video BIOS yields its
// PINS block, one without a block does not, and the run goes on.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/config.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/bios/rom.h"

namespace {

struct Chip {
  unsigned deviceId, revision;
};
const Chip kChips[] = {{0x0C10, 1}, {0x0C20, 1}, {0x0C21, 1}, {0x0C30, 1}, {0x0C31, 1}, {0x0C40, 1},
                       {0x0C41, 1}, {0x0C50, 1}, {0x0C51, 1}, {0x0C60, 1}, {0x0C70, 1}};

class PinsFoundPerChip : public vt::BenchTestWithParam<Chip> {};

TEST_P(PinsFoundPerChip, ValidImageFoundNoneNotFound) {
  const Chip c = GetParam();
  for (const char* pins : {"valid", "none"}) {
    SCOPED_TRACE(pins);
    boot(vt::boardBench(vt::chipKeys(c.deviceId, c.revision, 8) + std::string("pins = \"") + pins + "\"\n"));
    // The appliers acquire PINS where their generation uses it; the
    // pixel-clock check acquires it for every chip.
    currentBoard->hiResActive = 1;
    applyPinsDefaults();
    verifyPixelClockFromPins(25175, 8);
    EXPECT_EQ(std::string(pins) == "valid" ? 1 : 0, currentBoard->biosInfo->pinsFound);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, PinsFoundPerChip, testing::ValuesIn(kChips),
                         [](const testing::TestParamInfo<Chip>& i) {
                           char name[16];
                           std::snprintf(name, sizeof name, "dev%04X", i.param.deviceId);
                           return std::string(name);
                         });

}  // namespace
