// Every chip of the family: a bench board with a valid video BIOS yields its
// PINS block, one without a block does not, and the run goes on.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/config.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/bios/rom.h"
#include "vidcheck/board/chips.h"

namespace {

struct Chip {
  unsigned deviceId, revision;
};
// Every row of the chip table, at revision 1.
std::vector<Chip> everyChip() {
  std::vector<Chip> chips;
  for (const ChipRow& row : chipRows()) chips.push_back({row.id >> 16, 1});
  return chips;
}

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

INSTANTIATE_TEST_SUITE_P(Chips, PinsFoundPerChip, testing::ValuesIn(everyChip()),
                         [](const testing::TestParamInfo<Chip>& i) {
                           char name[16];
                           std::snprintf(name, sizeof name, "dev%04X", i.param.deviceId);
                           return std::string(name);
                         });

}  // namespace
