// Bench files: what they may say and how a bad one is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/config/bench_config.h"

namespace {

// Two sources of the default are checked here: the one built in code, field by field, and the
// default.toml in the BENCH_FILES directory. The second is compared by its number of boards alone,
// so a change to another setting in just one of them needs its own look at both.
TEST(BenchFile, TheBuiltInBenchIsTheShippedDefault) {
  bench::BenchConfig c = bench::defaultBench();
  // ASSERT rather than EXPECT, because the next lines index boards[0], which an empty vector does
  // not have.
  ASSERT_EQ(c.boards.size(), 1u);
  EXPECT_EQ(c.boards[0].deviceId, 0x0C41);
  EXPECT_EQ(c.boards[0].revision, 1);
  EXPECT_EQ(c.boards[0].memoryMb, 16);
  EXPECT_TRUE(c.boards[0].vga);
  // The audio card is optional in a bench. This stops the test before the dereferences below if
  // there is none.
  ASSERT_TRUE(c.audio);
  EXPECT_EQ(c.audio->loopbackFrom, "LINE_OUT");
  EXPECT_EQ(c.audio->loopbackTo, "LINE_IN");
  EXPECT_TRUE(c.audio->cdDrive);
  EXPECT_EQ(c.consoleKeys, "y");
  std::string error;
  // BENCH_FILES comes from the build as a string. A refusal returns an empty result and puts its
  // reason in error, which the next line prints.
  auto shipped = bench::loadBenchFile(std::string(BENCH_FILES) + "/default.toml", error);
  ASSERT_TRUE(shipped) << error;
  EXPECT_EQ(shipped->boards.size(), 1u);
}

// The whole text is parsed once, then each setting is compared with the field it should land in. A
// value equal to the default would pass even if its key were ignored, so a key added here needs a
// value that differs from its default.
TEST(BenchFile, ReadsEveryDocumentedKey) {
  // Every key of the bench file with a value other than its default.
  const char* text = R"(
name = "all keys"
[pci]
mechanisms = [2]
[[pci.bridge]]
bus = 0
device = 3
vendor = 0x1011
device_id = 0x0024
secondary = 1
function1_secondary = 2
[[board]]
device_id = 0x0C30
revision = 2
bus = 2
device = 7
memory_mb = 8
alias_mb = 4
vga = false
memory_decode = false
bars = "zero"
ramdac_id = 0x27
ramdac_revision = 0x21
pins = "pointer-wrong"
shadow_bios = "bad-checksum"
[board.pins_bytes]
0x2C = 0xFF
[board.faults]
fb_stuck = [{ offset = 0x123454, mask = 0x00000001, value = 1 }]
palette_stuck_bit = 23
pll_never_locks = ["pixel", "loop"]
no_vsync = true
engine_drops_last_pixel = true
[audio]
bus = 3
device = 4
irq = 0
bar0 = 0
bar1 = "auto"
[audio.loopback]
from = ""
to = "CD"
noise_dbfs = -80.5
thd_db = -60
[audio.cd]
left_hz = 1000
right_hz = 2000.5
level_db = -6
[audio.joystick]
adapter = "none"
axis_percent = 150
[audio.midi]
external_loopback = false
[audio.faults]
codec_never_ready = true
input_slots_never_valid = true
sp_clock_bad = true
sample_ram_bit = 31
identity_mirror_wrong = true
sp_never_starts = true
midi_no_interrupt = true
dma_never_completes = true
dma_fails_at_ms = 700
codec_stops_answering = true
sp_never_stops = true
midi_data_bit = 7
midi_transmit_full = true
legacy_game_port_dead = true
dma_address_bit = 20
[firmware]
bios32 = "twice-different"
pci_bios = false
[console]
keys = "nqy"
)";
  std::string error;
  // The name given here does not have to exist on disk: the text is already in memory, and the
  // name serves to label error messages.
  auto c = bench::parseBenchText(text, "all.toml", error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->name, "all keys");
  EXPECT_EQ(c->mechanisms, std::vector<int>{2});
  ASSERT_EQ(c->bridges.size(), 1u);
  const bench::BridgeConfig& r = c->bridges[0];
  EXPECT_EQ(r.bus, 0);
  EXPECT_EQ(r.device, 3);
  EXPECT_EQ(r.vendor, 0x1011);
  EXPECT_EQ(r.deviceId, 0x0024);
  EXPECT_EQ(r.secondary, 1);
  // A two-function bridge leads to two buses: function 0 to bus 1 here and function 1 to bus 2,
  // which is where the board below sits.
  EXPECT_EQ(r.function1Secondary, 2);
  ASSERT_EQ(c->boards.size(), 1u);
  const bench::BoardConfig& b = c->boards[0];
  EXPECT_EQ(b.deviceId, 0x0C30);
  EXPECT_EQ(b.revision, 2);
  EXPECT_EQ(b.bus, 2);
  EXPECT_EQ(b.device, 7);
  EXPECT_EQ(b.memoryMb, 8);
  EXPECT_EQ(b.aliasMb, 4);
  EXPECT_FALSE(b.vga);
  EXPECT_FALSE(b.memoryDecode);
  // The file says bars = "zero" as a string, but the configuration keeps it as a flag.
  EXPECT_TRUE(b.barsZero);
  EXPECT_EQ(b.ramdacId, 0x27);
  EXPECT_EQ(b.ramdacRevision, 0x21);
  EXPECT_EQ(b.pins, "pointer-wrong");
  EXPECT_EQ(b.shadowBios, "bad-checksum");
  // The table's keys are byte offsets written as TOML keys, which are text, so they have to be
  // turned into numbers: "0x2C" becomes 44. The refusal cases further down also use a decimal key,
  // 128.
  EXPECT_EQ(b.pinsBytes, (std::map<int, int>{{0x2C, 0xFF}}));
  // The size is asserted first because the following lines read element 0.
  ASSERT_EQ(b.faults.fbStuck.size(), 1u);
  EXPECT_EQ(b.faults.fbStuck[0].offset, 0x123454u);
  EXPECT_EQ(b.faults.fbStuck[0].mask, 1u);
  EXPECT_EQ(b.faults.fbStuck[0].value, 1u);
  EXPECT_EQ(b.faults.paletteStuckBit, 23);
  EXPECT_EQ(b.faults.pllNeverLocks, (std::vector<std::string>{"pixel", "loop"}));
  EXPECT_TRUE(b.faults.noVsync);
  EXPECT_TRUE(b.faults.engineDropsLastPixel);
  ASSERT_TRUE(c->audio);
  const bench::AudioConfig& a = *c->audio;
  // The bridge above leads to buses 1 and 2, not to 3, yet this text must parse: a device on a bus
  // that no bridge reaches is no error.
  EXPECT_EQ(a.bus, 3);
  EXPECT_EQ(a.device, 4);
  EXPECT_EQ(a.irq, 0);
  // An address of 0 and "auto" are different settings: 0 must read back as the number 0, while
  // "auto" must leave bar1 testing false.
  EXPECT_EQ(a.bar0, 0u);
  EXPECT_FALSE(a.bar1);
  // An empty source is a legal value and stands for no cable. It must not be replaced by the
  // LINE_OUT that an omitted key gives.
  EXPECT_EQ(a.loopbackFrom, "");
  EXPECT_EQ(a.loopbackTo, "CD");
  EXPECT_DOUBLE_EQ(a.noiseDbfs, -80.5);
  // The file writes this as the integer -60, and likewise 1000 and -6 for the drive, so keys
  // holding real numbers must take TOML integers as well as floats.
  EXPECT_DOUBLE_EQ(a.thdDb, -60.0);
  EXPECT_TRUE(a.cdDrive);
  EXPECT_DOUBLE_EQ(a.cdLeftHz, 1000.0);
  EXPECT_DOUBLE_EQ(a.cdRightHz, 2000.5);
  EXPECT_DOUBLE_EQ(a.cdLevelDb, -6.0);
  EXPECT_EQ(a.joystickAdapter, "none");
  EXPECT_EQ(a.axisPercent, 150);
  EXPECT_FALSE(a.midiExternalLoopback);
  EXPECT_TRUE(a.faults.codecNeverReady);
  EXPECT_TRUE(a.faults.inputSlotsNeverValid);
  EXPECT_TRUE(a.faults.spClockBad);
  // 31 is the highest bit accepted; the refusal cases below show 32 out of range.
  EXPECT_EQ(a.faults.sampleRamBit, 31);
  EXPECT_TRUE(a.faults.identityMirrorWrong);
  EXPECT_TRUE(a.faults.spNeverStarts);
  EXPECT_TRUE(a.faults.midiNoInterrupt);
  EXPECT_TRUE(a.faults.dmaNeverCompletes);
  EXPECT_EQ(a.faults.dmaFailsAtMs, 700);
  EXPECT_TRUE(a.faults.codecStopsAnswering);
  EXPECT_TRUE(a.faults.spNeverStops);
  EXPECT_EQ(a.faults.midiDataBit, 7);
  EXPECT_TRUE(a.faults.midiTransmitFull);
  EXPECT_TRUE(a.faults.legacyGamePortDead);
  EXPECT_EQ(a.faults.dmaAddressBit, 20);
  EXPECT_EQ(c->firmware.bios32, "twice-different");
  EXPECT_FALSE(c->firmware.pciBios);
  EXPECT_EQ(c->consoleKeys, "nqy");
}

// Each case is a small bench file with one mistake, parsed under the name bad.toml. The messages
// share one form: file, then the key's full path with array positions counted from 0, then the
// reason. A TOML syntax error has no key to name, so it gives the line instead. Where two entries
// clash, the later one is named and the earlier one is mentioned in the reason.
TEST(BenchFile, BadFilesNameTheFileTheKeyAndTheReason) {
  struct Case {
    const char* text;
    // The start of the expected message, not necessarily its whole text. Several cases stop at "is
    // not one of" or "out of range", so that the list or range that follows can change without
    // touching them.
    const char* message;
  } cases[] = {
      {"[[board]]\ncolour = 1\n", "bad.toml: key 'board[0].colour': unknown key"},
      {"[[board]]\nmemory_mb = \"16\"\n", "bad.toml: key 'board[0].memory_mb': expected an integer"},
      {"[[board]]\nvga = 1\n", "bad.toml: key 'board[0].vga': expected true or false"},
      {"[[board]]\ndevice_id = 0x1234\n", "bad.toml: key 'board[0].device_id': not a device ID of the ORB family"},
      {"[[board]]\ndevice = 32\n", "bad.toml: key 'board[0].device': value 32 out of range 0..31"},
      {"[[board]]\npins = \"maybe\"\n", "bad.toml: key 'board[0].pins': \"maybe\" is not one of"},
      {"[[board]]\nbus = 1\n[[board]]\nbus = 1\n",
       "bad.toml: key 'board[1]': two devices at PCI address 01:00.0 (also board[0])"},
      {"[[pci.bridge]]\ndevice = 9\n[audio]\ndevice = 9\n", "bad.toml: key 'audio': two devices at PCI address 00:09.0"},
      {"[pci]\nmechanisms = [3]\n", "bad.toml: key 'pci.mechanisms[0]': expected 1 or 2"},
      {"[audio.faults]\nsample_ram_bit = 32\n", "bad.toml: key 'audio.faults.sample_ram_bit': value 32 out of range"},
      {"[[board]]\n[board.faults]\nfb_stuck = [{ offset = 2 }]\n",
       "bad.toml: key 'board[0].faults.fb_stuck[0].offset': must be a multiple of 4"},
      {"[console]\nkeys = 5\n", "bad.toml: key 'console.keys': expected a string"},
      {"name = \n", "bad.toml: line 1: not TOML"},
      {"[audio.loopback]\nnoise_dbfs = nan\n", "bad.toml: key 'audio.loopback.noise_dbfs': value nan is not a finite"},
      {"[audio.cd]\nleft_hz = inf\n", "bad.toml: key 'audio.cd.left_hz': value inf is not a finite number"},
      {"[audio.cd]\nlevel_db = -inf\n", "bad.toml: key 'audio.cd.level_db': value -inf is not a finite number"},
      // Figures a drive or a cable cannot have.
      {"[audio.cd]\nleft_hz = -1\n", "bad.toml: key 'audio.cd.left_hz': value -1 Hz out of range 0..24000 (half the "
                                     "sample rate)"},
      {"[audio.cd]\nright_hz = 24000.5\n", "bad.toml: key 'audio.cd.right_hz': value 24000.5 Hz out of range 0..24000"},
      {"[audio.cd]\nlevel_db = 0.1\n", "bad.toml: key 'audio.cd.level_db': value 0.1 dB is above full scale (0 dB)"},
      {"[audio.loopback]\nnoise_dbfs = 6\n",
       "bad.toml: key 'audio.loopback.noise_dbfs': value 6 dB is above full scale (0 dB)"},
      {"[audio.loopback]\nthd_db = 1e300\n",
       "bad.toml: key 'audio.loopback.thd_db': value 1e+300 dB is above full scale (0 dB)"},
      {"[audio.loopback]\nthd_db = inf\n", "bad.toml: key 'audio.loopback.thd_db': value inf is not a finite number"},
      {"[audio]\nbar0 = 0xF0000000\nbar1 = 0xF0000000\n", "bad.toml: key 'audio.bar1': the same address as audio.bar0"},
      {"[[board]]\nmemory_mb = 8\nalias_mb = 16\n", "bad.toml: key 'board[0].alias_mb': alias_mb 16 above memory_mb 8"},
      {"[[board]]\ndevice_id = 0x0C41\n[board.pins_bytes]\n0x40 = 1\n",
       "bad.toml: key 'board[0].pins_bytes.0x40': offset 64 beyond the 64-byte PINS block of this chip"},
      {"[[board]]\ndevice_id = 0x0C70\n[board.pins_bytes]\n128 = 1\n",
       "bad.toml: key 'board[0].pins_bytes.128': offset 128 beyond the 128-byte PINS block of this chip"},
      {"[[board]]\nmemory_mb = 8\n[board.faults]\nfb_stuck = [{ offset = 0x7FFFFC }, { offset = 0x800000 }]\n",
       "bad.toml: key 'board[0].faults.fb_stuck[1].offset': beyond the board's 8 MB of memory"},
      {"[[board]]\ndevice = 1\n[[board]]\ndevice = 2\nvga = false\n[[board]]\ndevice = 3\n",
       "bad.toml: key 'board[2].vga': board[0] has vga = true already; only one board can drive VGA"},
      {"[[pci.bridge]]\nbus = 1\nsecondary = 1\n", "bad.toml: key 'pci.bridge[0].secondary': leads back to its own bus 1"},
      {"[[pci.bridge]]\ndevice = 1\nsecondary = 1\n[[pci.bridge]]\ndevice = 2\nsecondary = 0\nfunction1_secondary = 1\n",
       "bad.toml: key 'pci.bridge[1].function1_secondary': leads to bus 1, as pci.bridge[0].secondary does"},
      {"[[pci.bridge]]\nbus = 1\nsecondary = 2\n[[pci.bridge]]\nbus = 2\nsecondary = 1\n",
       "bad.toml: key 'pci.bridge[1].secondary': bridges pci.bridge[0].secondary, pci.bridge[1].secondary form a "
       "loop (bus 1 -> 2 -> 1)"},
      // A cable joins two jacks.
      {"[audio.loopback]\nto = \"STEREO_MIX\"\n",
       "bad.toml: key 'audio.loopback.to': \"STEREO_MIX\" is the codec's internal mix, not a connector"},
      {"[audio.loopback]\nfrom = \"MONO_OUT\"\nto = \"MONO_MIX\"\n",
       "bad.toml: key 'audio.loopback.to': \"MONO_MIX\" is the codec's internal mix, not a connector"},
      {"[audio.loopback]\nto = \"CD\"\n[audio.cd]\n",
       "bad.toml: key 'audio.loopback.to': \"CD\" is taken by the drive of [audio.cd]; no cable can plug in there"},
      {"[audio.loopback]\nto = \"SPDIF\"\n", "bad.toml: key 'audio.loopback.to': \"SPDIF\" is not one of"},
      {"[audio.faults]\ndma_fails_at_ms = -2\n", "bad.toml: key 'audio.faults.dma_fails_at_ms': value -2 out of range"},
      // Echoed names and values stay on one line.
      {"[[board]]\npins = \"a\\nb\\u0001\"\n", "bad.toml: key 'board[0].pins': \"a\\nb\\x01\" is not one of"},
      {"[[board]]\n\"x\\ty\" = 1\n", "bad.toml: key 'board[0].x\\ty': unknown key"},
  };
  for (const Case& c : cases) {
    std::string error;
    // EXPECT keeps the loop going after a failure, and the streamed text shows which case failed.
    EXPECT_FALSE(bench::parseBenchText(c.text, "bad.toml", error)) << c.text;
    // rfind with position 0 can match at the very start and nowhere else, so the result is 0
    // exactly when error begins with the message. A plain find would also accept the message
    // further in.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
  }
}

// Keys nested deeper than any bench key are refused before the TOML library
// builds them (it would recurse once per level and overflow the stack);
// dots in strings, comments, figures and times are no nesting.
TEST(BenchFile, KeysNestedTooDeepAreRefusedBeforeParsing) {
  // Joins the given number of "a" parts with the separator: dotted(3, ".") is "a.a.a". The
  // separator may carry key parts of its own: dotted(40, ".\"q\".") has 40 a's and 39 quoted q's,
  // 79 levels in all, well over the limit of 32.
  const auto dotted = [](int parts, const char* separator) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key.append(separator).append("a");
    return key;
  };
  const struct {
    std::string text;
    // The cases sit on both sides of the limit: 33 parts are refused even with spaces around the
    // dots, 32 are not. The 100000-part keys are the ones that would exhaust the stack if they
    // reached the library.
    const char* message;  // nullptr: not refused for its depth
  } cases[] = {
      {dotted(100000, ".") + " = 1\n", "bad.toml: line 1: keys nested more than 32 deep"},
      {"name = \"x\"\n[" + dotted(100000, ".") + "]\n", "bad.toml: line 2: keys nested more than 32 deep"},
      {"[[" + dotted(33, " . ") + "]]\n", "bad.toml: line 1: keys nested more than 32 deep"},
      {"x = { " + dotted(40, ".\"q\".") + " = 1 }\n", "bad.toml: line 1: keys nested more than 32 deep"},
      {dotted(32, ".") + " = 1\n", nullptr},
      {"name = \"" + dotted(1000, ".") + "\"\n", nullptr},
      {"name = '''\n" + dotted(1000, ".") + "\n'''\n", nullptr},
      {"# " + dotted(1000, ".") + "\nname = \"x\"\n", nullptr},
      {"x = [" + dotted(1000, ".5, 1") + "]\n", nullptr},
      {"x = 1979-05-27T07:32:00.999\n", nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    // The result is ignored on purpose: a text that passes the depth check may still be refused
    // for something else, such as a list that is not valid TOML. What counts is the wording of
    // error.
    bench::parseBenchText(c.text, "bad.toml", error);
    if (c.message) {
      // Here the whole message must match, not just its start. The failure output is cut to 60
      // characters because some of these texts are about 200000 long.
      EXPECT_EQ(c.message, error) << c.text.substr(0, 60);
    } else {
      // An empty error passes too, so this covers both an accepted text and one refused for
      // another reason.
      EXPECT_EQ(error.find("nested"), std::string::npos) << error;
    }
  }
}

// A table that is present but empty differs from one that is absent. An empty [audio.loopback]
// plugs in a cable from LINE_OUT to LINE_IN, and an empty [audio.cd] adds a drive; without the
// tables there is neither. The last case overrides one end of the cable and keeps the default for
// the other.
TEST(BenchFile, AnAbsentTableMeansNoCableOrNoDrive) {
  struct Case {
    const char* tables;
    const char* from;
    const char* to;
    bool drive;
  } cases[] = {
      {"", "", "", false},
      {"[audio.loopback]\n", "LINE_OUT", "LINE_IN", false},
      {"[audio.cd]\n", "", "", true},
      {"[audio.loopback]\nto = \"AUX\"\n[audio.cd]\n", "LINE_OUT", "AUX", true},
  };
  for (const Case& c : cases) {
    std::string error;
    // The [audio] header is put before each case so that the configuration has an audio card even
    // when the case itself is empty; the checks below dereference it.
    auto config = bench::parseBenchText(std::string("[audio]\n") + c.tables, "t.toml", error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->audio->loopbackFrom, c.from) << c.tables;
    EXPECT_EQ(config->audio->loopbackTo, c.to) << c.tables;
    EXPECT_EQ(config->audio->cdDrive, c.drive) << c.tables;
  }
}

// The message must match in full and carries the path as it was given, since there is no key or
// line to point at.
TEST(BenchFile, AMissingFileIsRefused) {
  std::string error;
  EXPECT_FALSE(bench::loadBenchFile("/nonexistent/bench.toml", error));
  EXPECT_EQ(error, "/nonexistent/bench.toml: cannot read the bench file");
}

// Opening a named pipe for reading normally waits until someone opens it for writing, and nobody
// does here. A loader that opened it that way would hang this test instead of failing it, so keep
// the file-type check ahead of any blocking open or read.
TEST(BenchFile, OnlyARegularFileIsReadAndAPipeDoesNotBlock) {
  // The process ID keeps test processes that run at the same time out of each other's directory.
  const std::string dir = testing::TempDir() + "bench-file-kinds-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The pipe has an ordinary bench file name, so its kind is the one thing about it that can cause
  // the refusal.
  const std::string fifo = dir + "/bench.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir, fifo}) {
    std::string error;
    // EXPECT, not ASSERT, so that a failure still reaches the clean-up below. That removes the
    // pipe first, because rmdir takes only an empty directory.
    EXPECT_FALSE(bench::loadBenchFile(path, error));
    EXPECT_EQ(error, path + ": not a regular file");
  }
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

// The counterpart of the refusals above: values exactly on a limit must pass. On an 8 MB board the
// last aligned word is at 0x800000 - 4 = 0x7FFFFC, and 0x7F is the last of 128 PINS bytes. Two
// BARs may both be 0, although two equal addresses such as 0xF0000000 clash.
TEST(BenchFile, AcceptedLimits) {
  const char* texts[] = {
      "[[board]]\nmemory_mb = 8\nalias_mb = 8\n[board.faults]\nfb_stuck = [{ offset = 0x7FFFFC }]\n",
      "[[board]]\ndevice_id = 0x0C70\n[board.pins_bytes]\n0x7F = 1\n",
      "[audio]\nbar0 = 0\nbar1 = 0\n",
      "[[board]]\ndevice = 1\n[[board]]\ndevice = 2\nvga = false\n",
      "[[pci.bridge]]\ndevice = 1\nsecondary = 1\n[[pci.bridge]]\nbus = 1\nsecondary = 2\n",
      "[audio.loopback]\nto = \"CD\"\n",                        // the CD input is free without a drive
      "[audio.loopback]\nfrom = \"\"\nto = \"CD\"\n[audio.cd]\n",  // no cable at all
      "[audio.cd]\nleft_hz = 0\nright_hz = 24000\nlevel_db = 0\n",
      "[audio.loopback]\nnoise_dbfs = 0\nthd_db = -300\n",
  };
  for (const char* text : texts) {
    std::string error;
    EXPECT_TRUE(bench::parseBenchText(text, "good.toml", error)) << error;
  }
}

// A fault on a PLL the board does not have would do nothing: refused, naming
// the board, the key and the PLLs the board has.
TEST(BenchFile, APllTheBoardDoesNotHaveIsRefused) {
  struct Case {
    // May hold several lines, because the device ID alone does not settle which PLLs exist. Board
    // 0x0C60 refuses "video" at revision 1 and takes it at 0x80; board 0x0C10 has no PLL with
    // RAMDAC 0x24 but has three with 0x27.
    const char* board;
    const char* faults;
    const char* message;  // empty: accepted
  } cases[] = {
      {"device_id = 0x0C51", "pll_never_locks = [\"video\"]",
       "key 'board[0].faults.pll_never_locks[0]': \"video\" is not a PLL of board 0x0C51 (Jasper), which has "
       "\"pixel\", \"system\""},
      {"device_id = 0x0C31", "pll_never_locks = [\"pixel\", \"system\"]",
       "key 'board[0].faults.pll_never_locks[1]': \"system\" is not a PLL of board 0x0C31 (Flint), which has "
       "\"pixel\", \"memory\", \"loop\""},
      {"device_id = 0x0C10\nramdac_id = 0x24", "pll_loses_lock = [{ pll = \"pixel\", after_ms = 5 }]",
       "key 'board[0].faults.pll_loses_lock[0].pll': \"pixel\" is not a PLL of board 0x0C10 (Basalt), which has "
       "none (its external DAC has no clock synthesiser)"},
      {"device_id = 0x0C41", "pll_loses_lock = [{ pll = \"memory\", after_ms = 5 }]",
       "key 'board[0].faults.pll_loses_lock[0].pll': \"memory\" is not a PLL of board 0x0C41 (Marble)"},
      {"device_id = 0x0C60\nrevision = 1", "pll_never_locks = [\"video\"]",
       "key 'board[0].faults.pll_never_locks[0]': \"video\" is not a PLL of board 0x0C60 (Quartz)"},
      {"device_id = 0x0C60\nrevision = 0x80", "pll_never_locks = [\"pixel\", \"system\", \"video\"]", ""},
      {"device_id = 0x0C10\nramdac_id = 0x27", "pll_never_locks = [\"pixel\", \"memory\", \"loop\"]", ""},
      {"device_id = 0x0C30", "pll_loses_lock = [{ pll = \"loop\", after_ms = 5 }]", ""},
  };
  for (const Case& k : cases) {
    std::string error;
    // The board's own keys must come before the [board.faults] header: in TOML a key belongs to
    // the last header above it, so the other way round device_id would be read as a fault.
    const auto c = bench::parseBenchText(std::string("[[board]]\n") + k.board + "\n[board.faults]\n" + k.faults + "\n",
                                         "b.toml", error);
    // An empty message makes the left side true, so one line checks both directions: parsed when
    // no message is expected, refused when there is one.
    EXPECT_EQ(!*k.message, c.has_value()) << k.board << " " << k.faults;
    if (*k.message) {
      EXPECT_EQ(0u, error.rfind(std::string("b.toml: ") + k.message, 0)) << "got: " << error;
    }
  }
}

}  // namespace

// The graphics-board faults beyond the contract's: faults in time, engine
// units and the DAC's signature path; bad values name their key.
TEST(BenchFile, BoardFaultsOfUnitsTimesAndTheDac) {
  const char* text = R"([[board]]
[board.faults]
fb_stuck = [{ offset = 0x40, mask = 1, value = 0, after_ms = 2850 }]
pll_loses_lock = [{ pll = "system", after_ms = 100 }]
engine_faults = [{ unit = "raster", kind = "stuck-bit", bit = 31, value = 1, after_ms = 5 },
                 { unit = "lines", kind = "end-point-drawn" }]
vsync_never_ends = true
dac_crc_stall = { us = 300, every = 4 }
dac_crc_latch_every = 2
refresh_stops = { after_ms = 700 }
)";
  std::string error;
  auto c = bench::parseBenchText(text, "faults.toml", error);
  ASSERT_TRUE(c) << error;
  // A reference into c, which outlives the checks below; at(0) throws if the board is missing
  // instead of reading past the end.
  const bench::BoardFaults& f = c->boards.at(0).faults;
  ASSERT_EQ(1u, f.fbStuck.size());
  EXPECT_EQ(2850u, f.fbStuck[0].afterMs);
  ASSERT_EQ(1u, f.pllLosesLock.size());
  EXPECT_EQ("system", f.pllLosesLock[0].pll);
  EXPECT_EQ(100u, f.pllLosesLock[0].afterMs);
  // The two entries have different shapes: "stuck-bit" comes with a bit and a value, while
  // "end-point-drawn" has neither and refuses a bit as an unknown key.
  ASSERT_EQ(2u, f.engineFaults.size());
  EXPECT_EQ("raster", f.engineFaults[0].unit);
  EXPECT_EQ("stuck-bit", f.engineFaults[0].kind);
  EXPECT_EQ(31, f.engineFaults[0].bit);
  EXPECT_EQ(1, f.engineFaults[0].value);
  EXPECT_EQ(5u, f.engineFaults[0].afterMs);
  EXPECT_EQ("end-point-drawn", f.engineFaults[1].kind);
  EXPECT_TRUE(f.vsyncNeverEnds);
  // The single dac_crc_stall table is spread over two fields, us = 300 here and every = 4 in the
  // next.
  EXPECT_EQ(300u, f.crcStallUs);
  EXPECT_EQ(4u, f.crcStallEvery);
  EXPECT_EQ(2u, f.crcLatchEvery);
  // Optional, so that a stop at 0 ms can be told from no stop at all. The next line parses a board
  // without the key and expects it empty.
  EXPECT_EQ(std::optional<uint64_t>(700), f.refreshStopsAfterMs);
  EXPECT_FALSE(bench::parseBenchText("[[board]]\n", "plain.toml", error)->boards.at(0).faults.refreshStopsAfterMs);

  struct Case {
    const char* faults;
    // The start of the message again. The cases cover entries of the wrong type, required keys
    // left out (kind, pll and the after_ms of refresh_stops), and intervals of 0, which are below
    // the lowest value allowed.
    const char* message;
  } cases[] = {
      {"engine_faults = [{ unit = \"pens\", kind = \"stuck-bit\" }]",
       "bad.toml: key 'board[0].faults.engine_faults[0].unit': \"pens\" is not one of"},
      {"engine_faults = [{ unit = \"lines\" }]", "bad.toml: key 'board[0].faults.engine_faults[0].kind': missing"},
      {"engine_faults = [{ unit = \"lines\", kind = \"stuck-bit\", bit = 32 }]",
       "bad.toml: key 'board[0].faults.engine_faults[0].bit': value 32 out of range 0..31"},
      {"engine_faults = [{ unit = \"lines\", kind = \"end-point-drawn\", bit = 1 }]",
       "bad.toml: key 'board[0].faults.engine_faults[0].bit': unknown key"},
      {"engine_faults = [1]", "bad.toml: key 'board[0].faults.engine_faults[0]': expected a table"},
      {"pll_loses_lock = [{ pll = \"sound\" }]", "bad.toml: key 'board[0].faults.pll_loses_lock[0].pll': \"sound\""},
      {"pll_loses_lock = [{ after_ms = 1 }]", "bad.toml: key 'board[0].faults.pll_loses_lock[0].pll': missing"},
      {"fb_stuck = [{ offset = 0, after_ms = -1 }]",
       "bad.toml: key 'board[0].faults.fb_stuck[0].after_ms': value -1 out of range"},
      {"dac_crc_stall = { us = 10, every = 0 }", "bad.toml: key 'board[0].faults.dac_crc_stall.every': value 0 out of range"},
      {"dac_crc_latch_every = 0", "bad.toml: key 'board[0].faults.dac_crc_latch_every': value 0 out of range"},
      {"refresh_stops = { }", "bad.toml: key 'board[0].faults.refresh_stops.after_ms': missing"},
      {"refresh_stops = { after_ms = 5, every = 1 }", "bad.toml: key 'board[0].faults.refresh_stops.every': unknown key"},
  };
  for (const Case& k : cases) {
    std::string bad;
    // Each fault line is placed under a board with no settings of its own, so the fault is what
    // the refusal must name.
    EXPECT_FALSE(bench::parseBenchText(std::string("[[board]]\n[board.faults]\n") + k.faults + "\n", "bad.toml", bad))
        << k.faults;
    EXPECT_EQ(bad.rfind(k.message, 0), 0u) << "got: " << bad;
  }
}
