// The report printer, the finish with its logs, and the files that outlive a
// run (loop counter, card configuration).
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "sndcheck/run/card_files.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/run_settings.h"
#include "test_support.h"

namespace {

using Report = SndcheckTest;

// Turns on error logging with a buffer that runSettings then owns; closeRun sets the pointer back
// to null, as Finish checks. The new characters are not initialised, so only the first errorUsed
// of them mean anything.
void useErrorBuffer() {
  runSettings.logErrors = 1;
  runSettings.errorBuffer = new char[kErrorBufferSize];
}

TEST_F(Report, ScreenUnlessSilentAndResultsLogVerbatim) {
  runSettings.logResults = 1;
  runSettings.resultsStream = std::fopen("results.log", "w");
  ASSERT_NE(runSettings.resultsStream, nullptr);
  // The percent signs must come out as they are: reportLine takes finished text, not a format.
  // Read as a format, %s would fetch an argument that was never passed.
  EXPECT_EQ(captureStdout([] { reportLine("100% of %d %s\n"); }), "100% of %d %s\n");
  runSettings.silent = 1;
  EXPECT_EQ(captureStdout([] { reportLine("second\n"); }), "");
  // Closed before reading, as the text may still be in the stream's buffer. The log then holds
  // both lines, since silent only switches off the screen.
  std::fclose(runSettings.resultsStream);
  runSettings.resultsStream = nullptr;
  EXPECT_EQ(readFile("results.log"), "100% of %d %s\nsecond\n");
}

TEST_F(Report, ErrorBufferHoldsAtMost5119CharactersAndLaterShortTextsStillFit) {
  useErrorBuffer();
  runSettings.silent = 1;
  std::string big(5100, 'a');
  reportLine(big.c_str());
  reportLine(std::string(19, 'b').c_str());  // 5119: fits exactly
  EXPECT_EQ(runSettings.errorUsed, 5119u);
  EXPECT_EQ(runSettings.errorOverflow, 0);
  // One more character would leave no room for the terminating zero. The text is dropped whole,
  // the length stays at 5119 and the overflow flag is set.
  reportLine("c");  // 5120: dropped
  EXPECT_EQ(runSettings.errorOverflow, 1);
  EXPECT_EQ(runSettings.errorUsed, 5119u);
  EXPECT_EQ(std::strlen(runSettings.errorBuffer), 5119u);
}

TEST_F(Report, TextDroppedWhenFullButShorterOneAppendedAfterIt) {
  useErrorBuffer();
  runSettings.silent = 1;
  reportLine(std::string(5000, 'a').c_str());
  reportLine(std::string(200, 'b').c_str());  // 5200: dropped
  reportLine("shorter\n");                     // 5008: fits
  // Found right at offset 5000, so the dropped text left nothing behind, not even a part. The flag
  // stays set although this later text fitted, which records the gap in the log.
  EXPECT_EQ(std::string(runSettings.errorBuffer + 5000), "shorter\n");
  EXPECT_EQ(runSettings.errorOverflow, 1);
}

// An empty before means that no error file exists when the run starts.
struct FinishCase {
  const char* name;
  int code;
  bool overflow;
  bool append;
  std::string before;    // error file content before the run
  std::string expected;  // error file afterwards ("" : not written)
  std::string screen;
  friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

class Finish : public SndcheckTest, public testing::WithParamInterface<FinishCase> {};

// Plays one whole run, from a reported line to closeRun, which must hand back the code it was
// given and release the error buffer.
TEST_P(Finish, SummaryAndErrorLog) {
  const FinishCase& c = GetParam();
  if (!c.before.empty()) writeFile("AudioErr.log", c.before);
  useErrorBuffer();
  runSettings.appendErrors = c.append;
  std::string screen = captureStdout([&] {
    reportLine("report\n");
    // 6000 characters exceed even an empty buffer, so this text is missing from the error log but
    // still appears on the screen.
    if (c.overflow) reportLine(std::string(6000, 'x').c_str());
    EXPECT_EQ(closeRun(c.code), c.code);
  });
  EXPECT_EQ(screen, c.overflow ? "report\n" + std::string(6000, 'x') + c.screen : "report\n" + c.screen);
  EXPECT_EQ(readFile("AudioErr.log"), c.expected);
  EXPECT_EQ(runSettings.errorBuffer, nullptr);
}

// Code 0 writes no error log; the failing rows write the report and its summary. Old content is
// replaced unless append is set. The note about a larger buffer goes only into the file, so the
// screen text of OverflowNoted is the same as for other failures.
const std::vector<FinishCase> kFinishCases = {
    {"PassWritesNoErrorLog", 0, false, false, "", "", "\n- ALL TESTS PASSED!!\n"},
    {"FailWritesWholeReport", 0x30, false, false, "old\n", "report\n\n- ONE OR MORE TESTS FAILED!!\n",
     "\n- ONE OR MORE TESTS FAILED!!\n"},
    {"FailAppends", 3, false, true, "old\n", "old\nreport\n\n- ONE OR MORE TESTS FAILED!!\n",
     "\n- ONE OR MORE TESTS FAILED!!\n"},
    {"OverflowNoted", 0x10, true, false, "",
     "report\n\n- ONE OR MORE TESTS FAILED!!\n\nMORE DATA! NEED LARGER ERROR BUFFER!\n",
     "\n- ONE OR MORE TESTS FAILED!!\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Finish, testing::ValuesIn(kFinishCases),
                         [](const testing::TestParamInfo<FinishCase>& i) { return std::string(i.param.name); });

TEST_F(Report, FinishEndsTheProcessWithTheCode) {
  // The exit check runs in a child process, so ending it does not end the test program. The system
  // keeps only the low eight bits of an exit code: 0x1B0 arrives as 0xB0.
  EXPECT_EXIT(finishRun(0x1B0), testing::ExitedWithCode(0xB0), "");
}

// The count is the unsigned decimal number the file begins with; only one
// that cannot be counted on (negative, or no room for one more) is named on
// standard error, and counting starts again.
TEST_F(Report, LoopCounter) {
  const std::string warning =
      "sndcheck: count file 'AudioCnt.log' does not hold a loop count that can go on: counting starts again at 1\n";
  const struct {
    std::string content;  // empty: no file
    uint32_t count;
    bool warned;
  } cases[] = {{"", 0, false},          {"41", 41, false},         {"17\n", 17, false},
               {"  8 9", 8, false},     {" \n", 0, false},         {"4294967294", 4294967294u, false},
               {"none", 0, false},      {"-5", 0, true},           {"4294967295", 0, true},
               {"18446744073709551616", 0, true}, {"+3", 3, false}, {"12abc", 12, false},
               {"-0", 0, false},        {std::string(100, '9'), 0, true}};
  for (const auto& c : cases) {
    std::filesystem::remove("AudioCnt.log");
    if (!c.content.empty()) writeFile("AudioCnt.log", c.content);
    uint32_t count = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(captureStdout([&] { count = readLoopCount(); }), "") << c.content;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warned ? warning : "") << c.content;
    EXPECT_EQ(count, c.count) << c.content;
  }
  writeLoopCount(42);
  EXPECT_EQ(readFile("AudioCnt.log"), "42");
}

TEST_F(Report, PciConfigurationBlock) {
  // The fields are bar0, bar1, command, interrupt line, device ID, vendor ID, bus and devFn. The
  // last is 0x4A here, which must be printed as device 9, function 2.
  PciDevice d{0xfe040000, 0xfe000000, 0x02, 11, 0x3A03, 0x1D4B, 1, (9 << 3) | 2};
  EXPECT_EQ(captureStdout([&] { printPciConfig(d); }),
            "----------------------------------\n"
            "PCI Accelerator Configuration Data\n"
            "----------------------------------\n"
            "   PCI Bus Number .......... 1h\n"
            "   PCI Device Number ....... 9h\n"
            "   PCI Function Number ..... 2h\n"
            "   Device ID ............... 3a03h\n"
            "   Vendor ID ............... 1d4bh\n"
            "   Base Address 0 .......... fe040000h\n"
            "   Base Address 1 .......... fe000000h\n"
            "   Interrupt Line .......... 11\n"
            "\n");
}

TEST_F(Report, CardConfigurationSavedWithTheCommandBeforeTheRun) {
  PciDevice d{0, 0, 0x02, 10, 0x3A03, 0x1D4B, 0, 9 << 3};
  // The record's own base addresses are 0, so the file shows that the addresses come from the
  // arguments, while command and interrupt line come from the record. The line is written in
  // decimal, 10 and not a; the other values are hexadecimal.
  saveCardConfig(d, 0xfe040000, 0xfe000000);
  EXPECT_EQ(readFile("AudioCfg.cfg"), "fe040000\nfe000000\n2\n10\n");
}

// A card the system left unconfigured is programmed from the file; one it
// configured is left alone.
TEST_F(Report, CardConfiguredFromFileOnlyWhenBar0IsZero) {
  // These addresses differ from the ones the card already has, so programming it by mistake would
  // show in bar0. The return value cannot tell: 0 is also what a card left alone gives.
  writeFile("AudioCfg.cfg", "e0001000\ne0040000\n6\n5\n");
  EXPECT_EQ(configureCardFromFile(), 0);
  PciDevice* placed = openPciDevice(kAudioDeviceId, kAudioVendorId);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->bar0, 0xfe040000u);
  delete placed;

  installBench(audioBench("irq = 11\nbar0 = 0\nbar1 = 0"));
  EXPECT_EQ(configureCardFromFile(), 0);
  PciDevice* programmed = openPciDevice(kAudioDeviceId, kAudioVendorId);
  ASSERT_NE(programmed, nullptr);
  EXPECT_EQ(programmed->bar0, 0xe0001000u);
  EXPECT_EQ(programmed->bar1, 0xe0040000u);
  EXPECT_EQ(programmed->command, 6);
  EXPECT_EQ(programmed->interruptLine, 5);
  delete programmed;

  // The pass above gave the card an address, so it needs a new bench with bar0 at 0 before the
  // file is read again. An unreadable number and a missing file then both return 1.
  installBench(audioBench("irq = 11\nbar0 = 0\nbar1 = 0"));
  writeFile("AudioCfg.cfg", "e0001000\nnot a number\n");
  EXPECT_EQ(configureCardFromFile(), 1);
  std::filesystem::remove("AudioCfg.cfg");
  EXPECT_EQ(configureCardFromFile(), 1);
}

// The count and card files are read back and then written anew, so they are
// read as they would be written: a link at their name (another user's, in a
// folder others may write, to a file that says what root is to program) is
// not followed. The count starts again; the card is left unconfigured and
// the file named with the reason.
TEST_F(Report, CountAndCardFilesAreNotReadThroughALink) {
  writeFile("elsewhere", "e0001000\ne0040000\n6\n5\n");
  std::filesystem::create_symlink("elsewhere", "AudioCfg.cfg");
  installBench(audioBench("irq = 11\nbar0 = 0\nbar1 = 0"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(configureCardFromFile(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sndcheck: cannot open 'AudioCfg.cfg': it is a symbolic link\n");
  PciDevice* card = openPciDevice(kAudioDeviceId, kAudioVendorId);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->bar0, 0u);
  delete card;

  writeFile("count", "41");
  std::filesystem::create_symlink("count", "AudioCnt.log");
  testing::internal::CaptureStderr();
  EXPECT_EQ(readLoopCount(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the write that follows names the file";
  testing::internal::CaptureStderr();
  writeLoopCount(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sndcheck: cannot open 'AudioCnt.log': it is a symbolic link\n");
  EXPECT_EQ(readFile("count"), "41");
  EXPECT_EQ(readFile("elsewhere"), "e0001000\ne0040000\n6\n5\n");
}

// Values the card's registers cannot hold leave the card unconfigured, with
// a message naming the file and the value.
TEST_F(Report, CardFileValuesOutOfRangeAreRefused) {
  // Each row has one value out of range. The command byte is hexadecimal, so 106 means 262 and
  // exceeds 255; the interrupt line is decimal. The nine-digit base address needs 33 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"e0001000\ne0040000\n6\n300\n", "interrupt line 300 out of range 0..255"},
      {"e0001000\ne0040000\n6\n-1\n", "interrupt line -1 out of range 0..255"},
      {"e0001000\ne0040000\n106\n5\n", "command byte 106 out of range 0..ff"},
      {"1e0001000\ne0040000\n6\n5\n", "base address 0 1e0001000 out of range 0..ffffffff"},
  };
  for (const auto& [file, reason] : cases) {
    installBench(audioBench("irq = 11\nbar0 = 0\nbar1 = 0"));
    writeFile("AudioCfg.cfg", file);
    int result = -1;
    std::string out = captureStdout([&] { result = configureCardFromFile(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, std::string("Card configuration file 'AudioCfg.cfg': ") + reason + ", card not configured.\n");
    PciDevice* card = openPciDevice(kAudioDeviceId, kAudioVendorId);
    ASSERT_NE(card, nullptr);
    // In three of the rows the base addresses themselves are valid, yet bar0 must still be 0: one
    // bad value may not leave the card half programmed.
    EXPECT_EQ(card->bar0, 0u) << file;
    EXPECT_EQ(card->interruptLine, 11) << file;
    delete card;
  }
}

// Every file the run writes is checked when it is opened and once it is
// closed: a name that cannot be opened or is neither a regular file nor a
// discard device (a pipe that would block the run), and a short write (the
// full device), are named on standard error with the reason, and change
// nothing else.
TEST_F(Report, FilesNotWrittenInFullAreNamedOnStandardError) {
  const std::string full = "/dev/full";
  const std::string shortWrite = "sndcheck: writing '/dev/full' failed: No space left on device\n";
  const std::string device = "sndcheck: cannot open 'pipe': it is not a regular file\n";
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  auto stderrOf = [](const std::function<void()>& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
  };
  const struct {
    const char* name;
    std::string expected;
  } countFiles[] = {{"pipe", device},
                    {"/dev/full", shortWrite},
                    {"/nonexistent/count.log", "sndcheck: cannot open '/nonexistent/count.log': No such file or directory\n"}};
  for (const auto& c : countFiles) {
    std::snprintf(runSettings.countFile, sizeof runSettings.countFile, "%s", c.name);
    EXPECT_EQ(stderrOf([] { writeLoopCount(7); }), c.expected);
  }

  std::snprintf(runSettings.configFile, sizeof runSettings.configFile, "%s", full.c_str());
  PciDevice d{0, 0, 0x02, 10, 0x3A03, 0x1D4B, 0, 9 << 3};
  EXPECT_EQ(stderrOf([&] { saveCardConfig(d, 0xfe040000, 0xfe000000); }), shortWrite);
  std::snprintf(runSettings.configFile, sizeof runSettings.configFile, "pipe");
  EXPECT_EQ(stderrOf([&] { saveCardConfig(d, 0xfe040000, 0xfe000000); }), device);

  // A results log open on a full device (as it would be had the device been
  // swapped in after the check) reports the short write.
  runSettings.logResults = 1;
  runSettings.resultsStream = std::fopen(full.c_str(), "w");
  std::snprintf(runSettings.resultsFile, sizeof runSettings.resultsFile, "%s", full.c_str());
  std::snprintf(runSettings.errorFile, sizeof runSettings.errorFile, "pipe");
  useErrorBuffer();
  int code = 0;
  std::string out;
  std::string err = stderrOf([&] { out = captureStdout([&] { code = closeRun(0x10); }); });
  EXPECT_EQ(code, 0x10);
  EXPECT_EQ(out, "\n- ONE OR MORE TESTS FAILED!!\n");
  EXPECT_EQ(err, shortWrite + device);  // the results log, then the error log
}

}  // namespace
