// Report files: the check of a path at start, the write that leaves the whole
// text or nothing, the pictures that belong to a stretch of the run, and the
// report and picture index a run leaves at its end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/output_files.h"
#include "platform/picture_index.h"
#include "platform/report_file.h"
#include "platform/run_files.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory holding an empty folder, a named pipe and a file with known
// text. Tests compare names() with exactly these three to show that nothing was added or lost.
class ReportFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. A directory left under a
    // reused id is removed first.
    dir = fs::temp_directory_path() / ("report-file-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    // Opening a pipe for writing normally blocks until a reader appears, so a check that simply
    // opened its path would hang here.
    mkfifo((dir / "pipe").c_str(), 0600);
    std::ofstream(dir / "earlier.json") << "earlier";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Gives an empty string for a file that cannot be opened, so a test that must tell missing from
  // empty asks fs::exists as well.
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A directory iterator promises no order, hence the sort. Only the top level is listed, not the
  // contents of folder.
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename());
    std::sort(n.begin(), n.end());
    return n;
  }

  fs::path dir;
};

TEST_F(ReportFile, PathsThatCannotTakeAReportAreRefusedWithTheReason) {
  const struct {
    const char* path;
    bool accepted;
    const char* reason;
  } cases[] = {
      {"new.json", true, ""},
      {"earlier.json", true, ""},
      {"folder", false, "it is a directory"},
      {"folder/", false, "not a file name"},
      {"pipe", false, "it is not a regular file"},
      {"missing/new.json", false, "No such file or directory"},
      {"earlier.json/new.json", false, "Not a directory"},
      // The temporary file needs no longer name than the report's own.
      {"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnn.json",
       true, ""},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(c.accepted, plat::checkOutputPath((dir / c.path).string(), reason)) << c.path;
    EXPECT_EQ(c.reason, reason) << c.path;
  }
  // The check leaves nothing behind and changes nothing.
  EXPECT_EQ((std::vector<std::string>{"earlier.json", "folder", "pipe"}), names());
  EXPECT_EQ("earlier", read(dir / "earlier.json"));
}

TEST_F(ReportFile, AWriteReplacesTheFileWholeOrLeavesEverythingAsItWas) {
  std::string reason;
  // Fixes the mask so that the expected mode does not depend on the user's: 0666 without the bits
  // of 022 is 0644. It is restored before the ASSERT, which would leave the test at once on
  // failure.
  const mode_t mask = umask(022);
  const bool written = plat::writeWhole((dir / "earlier.json").string(), "{\"new\": 1}\n", reason);
  umask(mask);
  ASSERT_TRUE(written) << reason;
  EXPECT_EQ("{\"new\": 1}\n", read(dir / "earlier.json"));
  struct stat st{};
  ASSERT_EQ(0, stat((dir / "earlier.json").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777) << "as readable as any file the user writes";

  EXPECT_FALSE(plat::writeWhole((dir / "missing" / "r.json").string(), "x", reason));
  EXPECT_EQ("No such file or directory", reason);
  // The target here is an existing directory. The write must fail and leave it a directory, not
  // replace it.
  EXPECT_FALSE(plat::writeWhole((dir / "folder").string(), "x", reason));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ((std::vector<std::string>{"earlier.json", "folder", "pipe"}), names()) << "no temporary file left";
}

// A staged file has no name until it is put in place: a run killed before
// that leaves the folder as it was. A name the file system just accepts
// (255 bytes) takes a report like any other.
TEST_F(ReportFile, AStagedFileHasNoNameUntilItIsPutInPlace) {
  for (const std::string& name : {std::string("earlier.json"), std::string(250, 'r') + ".json"}) {
    plat::StagedFile staged;
    std::string reason;
    ASSERT_TRUE(plat::stageWhole((dir / name).string(), "{\"new\": 1}\n", staged, reason)) << reason;
    EXPECT_EQ((std::vector<std::string>{"earlier.json", "folder", "pipe"}), names()) << name;
    ASSERT_TRUE(plat::commitStaged(staged, reason)) << reason;
    EXPECT_EQ("{\"new\": 1}\n", read(dir / name));
    fs::remove(dir / name);
    std::ofstream(dir / "earlier.json") << "earlier";
  }
  plat::StagedFile dropped;
  std::string reason;
  ASSERT_TRUE(plat::stageWhole((dir / "earlier.json").string(), "new", dropped, reason)) << reason;
  plat::discardStaged(dropped);
  EXPECT_EQ("earlier", read(dir / "earlier.json"));
  EXPECT_EQ((std::vector<std::string>{"earlier.json", "folder", "pipe"}), names());
}

// A run killed in the moment a staged file had a temporary name left it
// behind; the next run takes away only what is surely such a leftover: the
// temporaries' own name form, a regular file of the user's own with no other
// name, locked by no one (a run still writing holds its lock).
TEST_F(ReportFile, LeftoverTemporariesOfKilledRunsAreTakenAway) {
  const auto make = [&](const std::string& name) {
    std::ofstream(dir / name) << "{\"left\": 1}\n";
    return (dir / name).string();
  };
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {".diag-k1lled", true},  {".diag-a0b1c2", true},  {".diag-k1lle", false}, {".diag-k1lled7", false},
      {".diag-K1LLED", false}, {".diag-k1-led", false}, {".r.json.k1lled", false}, {"diag-k1lled", false},
  };
  for (const auto& c : cases) make(c.name);
  // Of the name form but not such a leftover.
  make("target");
  symlink("target", (dir / ".diag-link00").c_str());
  fs::create_hard_link(dir / "target", dir / ".diag-hard00");
  mkfifo((dir / ".diag-pipe00").c_str(), 0600);
  fs::create_directory(dir / ".diag-dir000");
  const std::string held = make(".diag-held00");
  const int lock = open(held.c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(lock, LOCK_EX));

  plat::removeLeftoverTemporaries(dir.string());
  close(lock);
  for (const auto& c : cases) EXPECT_EQ(!c.removed, fs::exists(dir / c.name)) << c.name;
  for (const char* kept :
       {".diag-link00", ".diag-hard00", ".diag-pipe00", ".diag-dir000", ".diag-held00", "target", "earlier.json"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
  EXPECT_EQ("{\"left\": 1}\n", read(dir / "target"));
  plat::removeLeftoverTemporaries((dir / "missing").string());  // nothing to do, nothing said

  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  make(".diag-theirs");
  ASSERT_EQ(0, chown((dir / ".diag-theirs").c_str(), 65534, 65534));
  plat::removeLeftoverTemporaries(dir.string());
  EXPECT_TRUE(fs::exists(dir / ".diag-theirs"));
}

// The staged file is locked until it is in place: a run putting its report
// in place is never mistaken for a killed one.
TEST_F(ReportFile, AStagedFileIsLockedUntilItIsInPlace) {
  plat::StagedFile staged;
  std::string reason;
  ASSERT_TRUE(plat::stageWhole((dir / "earlier.json").string(), "new", staged, reason)) << reason;
  const int other = open(("/proc/self/fd/" + std::to_string(staged.fd)).c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB));
  close(other);
  ASSERT_TRUE(plat::commitStaged(staged, reason)) << reason;
  EXPECT_EQ("new", read(dir / "earlier.json"));
}

// A file the user may not write is refused, not replaced through its
// folder (root may write any file, so the case needs another user).
TEST_F(ReportFile, AReadOnlyFileIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write a read-only file; tests/report checks it as another user";
  chmod((dir / "earlier.json").c_str(), 0444);
  std::string reason;
  EXPECT_FALSE(plat::checkOutputPath((dir / "earlier.json").string(), reason));
  EXPECT_EQ("Permission denied", reason);
  EXPECT_FALSE(plat::writeWhole((dir / "earlier.json").string(), "new", reason));
  EXPECT_EQ("earlier", read(dir / "earlier.json"));
}

TEST_F(ReportFile, TheIndexPageEscapesTextAndLinksEveryPicture) {
  std::string reason;
  // Each row gives a name, a verdict, a note and its pictures. The samples hold the characters
  // that need escaping in HTML text, and a space in a file name.
  ASSERT_TRUE(plat::writePictureIndex((dir / "folder").string(), "run <1> & more",
                                      {{"closed-lines", "FAIL", "a \"wrong\" picture", {"003-x y.png"}},
                                       {"memory", "PASS", "", {}}},
                                      reason))
      << reason;
  const std::string page = read(dir / "folder" / "index.html");
  EXPECT_NE(std::string::npos, page.find("<title>run &lt;1&gt; &amp; more</title>"));
  EXPECT_NE(std::string::npos, page.find("a &quot;wrong&quot; picture"));
  // In a link the space becomes %20, which is URL escaping and not the HTML escaping used for
  // text.
  EXPECT_NE(std::string::npos, page.find("<img src=\"003-x%20y.png\""));
  EXPECT_NE(std::string::npos, page.find("<td class=\"FAIL\">FAIL"));
  EXPECT_NE(std::string::npos, page.find("(no picture)"));
}

// The header says the run's verdict and facts; a row shows its figures, a
// wrong one marked, and does not repeat a message that is its verdict.
TEST_F(ReportFile, TheIndexPageHeaderFiguresAndVerdicts) {
  std::string reason;
  ASSERT_TRUE(plat::writePictureIndex(
      (dir / "folder").string(), "vidcheck 640 8",
      {{"closed-lines", "FAIL", "lines failed", {"003-a.png"},
        {{"expected signature", "0x00076032"}, {"captured signature", "0x00072E2E", true}}},
       {"memory", "PASS", "PASS", {}, {}, "(this test shows no picture)"}},
      reason, "FAIL", {{"board", "Marble <AGP>"}, {"mode", "640x480x8 @72 Hz"}, {"date", "2027-01-03T10:00:00Z"}}))
      << reason;
  const std::string page = read(dir / "folder" / "index.html");
  for (const char* want : {"<title>vidcheck 640 8: FAIL</title>", "<span class=\"verdict FAIL\">FAIL</span>",
                           "<dt>board</dt><dd>Marble &lt;AGP&gt;</dd>", "<dt>mode</dt><dd>640x480x8 @72 Hz</dd>",
                           "<dt>date</dt><dd>2027-01-03T10:00:00Z</dd>", "<tr class=\"FAIL\"><td>closed-lines</td>",
                           "<tr><td>expected signature</td><td>0x00076032</td></tr>",
                           "<tr class=\"wrong\"><td>captured signature</td><td>0x00072E2E</td></tr>",
                           "<td class=\"PASS\">PASS</td><td>(this test shows no picture)</td>"})
    EXPECT_NE(std::string::npos, page.find(want)) << want;
  EXPECT_EQ(std::string::npos, page.find("PASS<br>PASS"));
}

TEST(ReportTime, UtcToTheSecond) {
  // The last two times are one second apart and cross into 29 February 2000, a leap day because
  // 2000 is divisible by 400.
  const std::pair<std::time_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"}, {951782399, "2000-02-28T23:59:59Z"}, {951782400, "2000-02-29T00:00:00Z"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(text, plat::reportTime(t)) << t;
}

// At the end of a run both files are tried; each one refused is one line on
// standard error naming the program, and the other is written all the same.
TEST_F(ReportFile, TheRunFilesAreWrittenEachOnItsOwn) {
  const std::string report = (dir / "r.json").string(), folder = (dir / "folder").string();
  const std::string badReport = (dir / "missing" / "r.json").string(), badFolder = (dir / "missing").string();
  // Names with control characters are shown escaped, as everywhere else.
  const std::string oddReport = (dir / "mis\x1B[2Jsing" / "r.json").string(), oddFolder = (dir / "no\nfolder").string();
  ASSERT_NE(oddReport, plat::printable(oddReport));
  ASSERT_NE(oddFolder, plat::printable(oddFolder));
  const std::vector<plat::IndexRow> rows = {{"memory", "PASS", "", {}}};
  const struct {
    std::string path, folder;
    bool report, index;
    std::string errors;
  } cases[] = {
      {report, folder, true, true, ""},
      {report, "", true, false, ""},
      {badReport, folder, false, true,
       "prog: cannot write the report '" + badReport + "': No such file or directory\n"},
      {report, badFolder, true, false,
       "prog: cannot write the picture index in '" + badFolder + "': No such file or directory\n"},
      {oddReport, oddFolder, false, false,
       "prog: cannot write the report '" + plat::printable(oddReport) + "': No such file or directory\n" +
           "prog: cannot write the picture index in '" + plat::printable(oddFolder) + "': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "r.json");
    fs::remove(dir / "folder" / "index.html");
    testing::internal::CaptureStderr();
    plat::writeRunFiles("prog", c.path, [] { return std::string("{}\n"); }, c.folder, "prog: PASS", [&] { return rows; });
    EXPECT_EQ(c.errors, testing::internal::GetCapturedStderr()) << c.path << " " << c.folder;
    EXPECT_EQ(c.report, fs::exists(dir / "r.json")) << c.path;
    if (c.report) {
      EXPECT_EQ("{}\n", read(dir / "r.json"));
    }
    EXPECT_EQ(c.index, fs::exists(dir / "folder" / "index.html")) << c.folder;
  }
}

}  // namespace
