// Command-line parsing and the mode check.
#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/vidcheck.h"

namespace {

// Each parse runs on a freshly installed machine with no board found yet, so results are read from
// globals and the board records rather than from a current board.
class CommandLine : public vt::BenchTest {
 protected:
  void SetUp() override { install(""); }
  uint8_t parse(std::vector<std::string> words, std::string* out = nullptr) {
    // The program name takes the argv[0] place. It must go in before the pointers are gathered,
    // since a later insertion could move the strings they point into.
    words.insert(words.begin(), "vidcheck");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    uint8_t count = 0;
    std::string text = vt::printed([&] { count = parseCommandLine(static_cast<int>(argv.size()), argv.data()); });
    if (out) *out = text;
    return count;
  }
};

// Only the character after the letter is used, less '0': "-n12" gives 1, and a bare "-n" reads the
// terminating zero, 0 - 48 = -48, yet still counts as an argument.
TEST_F(CommandLine, BoardNumberReadsOneDigit) {
  struct Case {
    const char* word;
    int16_t number;
  } cases[] = {{"-n2", 2}, {"-N2", 2}, {"-n12", 1}, {"-n", -48}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(parse({c.word}, &out), 1) << c.word;
    EXPECT_EQ(boardNumber, c.number) << c.word;
    EXPECT_EQ(out, "test orb #" + std::to_string(c.number) + "\n");
  }
}

TEST_F(CommandLine, PositionalValuesFillEveryRecord) {
  EXPECT_EQ(parse({"-p", "1024", "16", "85"}), 4);
  EXPECT_TRUE(pllLockTest);
  for (int s = 0; s < MAX_BOARDS; ++s) {
    EXPECT_EQ(boardConfigs[s].xRes, 1024u);
    EXPECT_EQ(boardConfigs[s].pw, 16u);
  }
  EXPECT_EQ(vRefresh, 85);
  // A lone number fills the first position, xRes, again in every record.
  EXPECT_EQ(parse({"40000"}), 1);
  EXPECT_EQ(boardConfigs[2].xRes, 0xFFFF9C40u);  // a 16-bit value, sign-extended
  EXPECT_EQ(parse({"-1"}), 0);                  // an unknown option, not a number
}

// Five words count as 2 while only two draw a message, so at least one is passed over without
// output.
TEST_F(CommandLine, ArgumentsThatDoNotCount) {
  std::string out;
  EXPECT_EQ(parse({"-d", "640", "abc", "72", "9"}, &out), 2);
  EXPECT_EQ(out, "option -d unknown\ninvalid parmater (9)\n");
  EXPECT_EQ(parse({"-D"}, &out), 0);
  EXPECT_EQ(out, "option -D unknown\n");
  EXPECT_EQ(parse({""}), 0);
}

class ModeCheck : public vt::BenchTest {
 protected:
  int check(const char* boardKeys, uint32_t x, uint32_t pw, uint16_t refresh, std::string* out = nullptr) {
    // Discovery restores the mode defaults, so the values under test must be set after it. It also
    // runs outside the capture, keeping its output out of `out`.
    discover(vt::boardBench(boardKeys));
    currentBoard->xRes = x;
    currentBoard->pw = pw;
    vRefresh = refresh;
    int r = 0;
    std::string text = vt::printed([&] { r = validateMode(); });
    if (out) *out = text;
    return r;
  }
};

TEST_F(ModeCheck, ResolutionTableSetsLinesAndIndex) {
  EXPECT_EQ(check("device_id = 0x0C41", 1152, 8, 72), 0);
  EXPECT_EQ(currentBoard->yRes, 882u);
  EXPECT_EQ(resIndex, 4);
}

// One call reports all three bad values but still returns 1. The refresh limits are inclusive: 40
// and 400 pass, 39 and 401 fail.
TEST_F(ModeCheck, MessagesForEachBadValue) {
  std::string out;
  EXPECT_EQ(check("device_id = 0x0C41", 1000, 12, 39, &out), 1);
  EXPECT_EQ(out,
            "X resolution (1000) not supported !\nPixel width (12) not supported !\n"
            "Vertical refresh rate (39 Hz) not supported !\n");
  EXPECT_EQ(check("device_id = 0x0C41", 640, 8, 401, &out), 1);
  EXPECT_EQ(out, "Vertical refresh rate (401 Hz) not supported !\n");
  EXPECT_EQ(check("device_id = 0x0C41", 640, 8, 40), 0);
  EXPECT_EQ(check("device_id = 0x0C41", 640, 8, 400), 0);
}

// At 2 MB, 1152 x 882 x 2 = 2032128 bytes fits in 2097152, while 1024 x 768 x 3 = 2359296 does
// not. The device ID matters too: with 8 MB, 0x0C41 accepts 1600 at 32 bits and 0x0C51 refuses it.
TEST_F(ModeCheck, MemoryLimitsRefuseSilently) {
  struct Case {
    const char* keys;
    uint32_t x, pw;
    int bad;
  } cases[] = {
      {"device_id = 0x0C41\nmemory_mb = 2", 1152, 16, 0}, {"device_id = 0x0C41\nmemory_mb = 2", 1280, 16, 1},
      {"device_id = 0x0C41\nmemory_mb = 2", 800, 32, 0},  {"device_id = 0x0C41\nmemory_mb = 2", 1024, 24, 1},
      {"device_id = 0x0C41\nmemory_mb = 4", 1280, 24, 0}, {"device_id = 0x0C41\nmemory_mb = 4", 1600, 24, 1},
      {"device_id = 0x0C41\nmemory_mb = 4", 1280, 32, 1}, {"device_id = 0x0C41\nmemory_mb = 8", 1600, 32, 0},
      {"device_id = 0x0C51\nmemory_mb = 8", 1600, 32, 1}, {"device_id = 0x0C30\nmemory_mb = 16", 1600, 32, 1},
      {"device_id = 0x0C70\nmemory_mb = 32", 1600, 32, 0}, {"device_id = 0x0C41\nmemory_mb = 6", 1600, 32, 0},
  };
  for (const Case& c : cases) {
    std::string out;
    // A refresh of 72 is within limits, so a refusal here comes from memory and shows only in the
    // return value.
    EXPECT_EQ(check(c.keys, c.x, c.pw, 72, &out), c.bad) << c.keys << " " << c.x << "x" << c.pw;
    EXPECT_EQ(out, "");
  }
}

}  // namespace
