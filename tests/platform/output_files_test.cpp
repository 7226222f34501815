// The checks on the files a run names: what may be written, which names reach
// one file, the clashes the environment can make, the standard streams, and
// echoed text made fit for a terminal.
#include "platform/output_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class OutputFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("output-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    old_ = fs::current_path();
    fs::current_path(dir_);
    write("file.txt", "kept\n");
    plat::resetRunFiles();
  }
  void TearDown() override {
    plat::resetRunFiles();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
  static std::string read(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_, old_;
};

// Only a regular file, or a name with nothing behind it yet, may be written
// (a link is not followed: it could point anywhere); nothing is opened to
// find out.
TEST_F(OutputFiles, OnlyRegularFilesOrNewNamesMayBeWritten) {
  fs::create_symlink("file.txt", "link.txt");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const struct {
    const char* path;
    bool ok;
    bool okAsDiscard;  // with discard devices allowed
    const char* reason;
  } cases[] = {
      {"file.txt", true, true, ""},
      {"new.txt", true, true, ""},
      {"link.txt", false, false, "it is a symbolic link"},
      {"sub", false, false, "it is a directory"},
      {"pipe", false, false, "it is not a regular file"},
      {"/dev/null", false, true, "it is not a regular file"},
      {"/dev/zero", false, true, "it is not a regular file"},
      {"/dev/full", false, true, "it is not a regular file"},
      {"/dev/random", false, false, "it is not a regular file"},
      {"", false, false, "not a file name"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(plat::outputKindOk(c.path, reason), c.ok) << c.path;
    EXPECT_EQ(reason, c.ok ? "" : c.reason) << c.path;
    reason.clear();
    EXPECT_EQ(plat::outputKindOk(c.path, reason, true), c.okAsDiscard) << c.path;
    EXPECT_EQ(reason, c.okAsDiscard ? "" : c.reason) << c.path;
  }
}

// A discard device opens for writing and appending without being emptied,
// and takes what is written; the full device says so when it is flushed.
TEST_F(OutputFiles, DiscardDevicesOpenWhenAllowed) {
  for (bool append : {false, true}) {
    std::string reason;
    EXPECT_EQ(plat::openOutput("/dev/null", append, reason), nullptr);
    std::FILE* null = plat::openOutput("/dev/null", append, reason, true);
    ASSERT_NE(null, nullptr) << reason;
    EXPECT_GT(std::fputs("report\n", null), 0);
    EXPECT_EQ(std::fclose(null), 0);
    std::FILE* full = plat::openOutput("/dev/full", append, reason, true);
    ASSERT_NE(full, nullptr) << reason;
    std::fputs("report\n", full);
    EXPECT_NE(std::fflush(full), 0);
    std::fclose(full);
  }
  EXPECT_TRUE(plat::isDiscardDevice("/dev/null"));
  EXPECT_FALSE(plat::isDiscardDevice("/dev/random"));
  EXPECT_FALSE(plat::isDiscardDevice("no-such-file"));
}

// A pipe is refused even when a reader holds it open (a plain open would
// succeed and the run would write its log into it), and nothing reaches it.
TEST_F(OutputFiles, APipeWithAReaderIsRefused) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string reason;
  EXPECT_EQ(plat::openOutput("pipe", false, reason), nullptr);
  EXPECT_EQ(reason, "it is not a regular file");
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

// An output is emptied or appended to as asked; a missing folder says why.
TEST_F(OutputFiles, OutputsAreEmptiedOrAppendedTo) {
  for (bool append : {false, true}) {
    write("out.txt", "old\n");
    std::string reason;
    std::FILE* f = plat::openOutput("out.txt", append, reason);
    ASSERT_NE(f, nullptr) << reason;
    std::fputs("new\n", f);
    std::fclose(f);
    EXPECT_EQ(read("out.txt"), append ? "old\nnew\n" : "new\n");
  }
  std::string reason;
  EXPECT_EQ(plat::openOutput("nodir/out.txt", false, reason), nullptr);
  EXPECT_EQ(reason, "No such file or directory");
}

// Names reach one file through links, "." and "..", or an absolute path; a
// name not yet there by its normalised path.
TEST_F(OutputFiles, NamesOfOneFile) {
  fs::create_symlink("file.txt", "link.txt");
  fs::create_hard_link("file.txt", "hard.txt");
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"file.txt", "./file.txt", true},
      {"file.txt", "sub/../file.txt", true},
      {"file.txt", "link.txt", true},
      {"file.txt", "hard.txt", true},
      {"file.txt", (dir_ / "file.txt").string(), true},
      {"new.txt", "sub/../new.txt", true},
      {"file.txt", "new.txt", false},
      {"sub/file.txt", "file.txt", false},
      // A link to nothing yet names the file it would make, through chains
      // of links and links into other folders.
      {"dangling.txt", "t.json", true},
      {"chain.txt", "t.json", true},
      {"sub/up.txt", "t.json", true},
      {"dangling.txt", "sub/t.json", false},
      {"loop.txt", "t.json", false},
  };
  fs::create_symlink("t.json", "dangling.txt");
  fs::create_symlink("dangling.txt", "chain.txt");
  fs::create_symlink("../t.json", "sub/up.txt");
  fs::create_symlink("loop.txt", "loop.txt");
  for (const auto& c : cases) EXPECT_EQ(plat::sameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// An output is never opened through a final link, and a file that is by now
// another file of the run (a second name made after the checks) is refused
// when it is opened, before anything is emptied.
TEST_F(OutputFiles, OpeningFollowsNoLinkAndNoOtherFileOfTheRun) {
  write("bench.toml", "bench\n");
  fs::create_symlink("bench.toml", "link.log");
  fs::create_symlink("absent.txt", "dangling.log");
  fs::create_hard_link("bench.toml", "hard.log");
  plat::addRunFile("DIAG_BENCH", "bench.toml", false);
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {
      {"link.log", "it is a symbolic link"},
      {"dangling.log", "it is a symbolic link"},
      {"hard.log", "it is the file DIAG_BENCH names"},
  };
  for (const auto& c : cases)
    for (bool append : {false, true}) {
      std::string reason;
      EXPECT_EQ(plat::openOutput(c.path, append, reason), nullptr) << c.path;
      EXPECT_EQ(reason, c.reason) << c.path;
    }
  EXPECT_EQ(read("bench.toml"), "bench\n");
  EXPECT_FALSE(fs::exists("absent.txt"));
}

// In a folder others may write, an output is made anew or is one of this
// user's own files with no other name; anything else could be a file
// planted there to be written over.
TEST_F(OutputFiles, InAFolderOthersMayWriteOnlyOwnFilesAreTaken) {
  fs::create_directories("shared");
  fs::permissions("shared", fs::perms::all);
  write("shared/own.log", "own\n");
  fs::create_hard_link("file.txt", "shared/second-name.log");
  const struct {
    const char* path;
    bool opened;
    const char* reason;
  } cases[] = {
      {"shared/new.log", true, ""},
      {"shared/own.log", true, ""},
      {"shared/second-name.log", false, "it has another name, in a folder others may write"},
  };
  for (const auto& c : cases) {
    std::string reason;
    std::FILE* f = plat::openOutput(c.path, false, reason);
    EXPECT_EQ(f != nullptr, c.opened) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    if (f) std::fclose(f);
  }
  EXPECT_EQ(read("file.txt"), "kept\n");
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  write("shared/theirs.log", "theirs\n");
  ASSERT_EQ(::chown("shared/theirs.log", 65534, 65534), 0);
  std::string reason;
  EXPECT_EQ(plat::openOutput("shared/theirs.log", false, reason), nullptr);
  EXPECT_EQ(reason, "it belongs to another user, in a folder others may write");
  EXPECT_EQ(read("shared/theirs.log"), "theirs\n");
}

// A file the run reads back before writing it anew is read under the rules
// of its write: no final link followed, no other file of the run, in a
// folder others may write only this user's own file with no other name.
TEST_F(OutputFiles, FilesReadBackAreReadAsTheyWouldBeWritten) {
  write("bench.toml", "bench\n");
  fs::create_symlink("file.txt", "link.log");
  fs::create_symlink("absent.txt", "dangling.log");
  fs::create_hard_link("bench.toml", "hard.log");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_directories("shared");
  fs::permissions("shared", fs::perms::all);
  write("shared/own.log", "own\n");
  fs::create_hard_link("file.txt", "shared/second-name.log");
  plat::addRunFile("DIAG_BENCH", "bench.toml", false);
  const struct {
    const char* path;
    const char* text;  // what is read, or nullptr: refused
    const char* reason;
  } cases[] = {
      {"file.txt", "kept\n", ""},
      {"absent.txt", nullptr, "No such file or directory"},
      {"link.log", nullptr, "it is a symbolic link"},
      {"dangling.log", nullptr, "it is a symbolic link"},
      {"hard.log", nullptr, "it is the file DIAG_BENCH names"},
      {"pipe", nullptr, "it is not a regular file"},
      {"sub", nullptr, "it is a directory"},
      {"/dev/null", "", ""},
      {"shared/own.log", "own\n", ""},
      {"shared/second-name.log", nullptr, "it has another name, in a folder others may write"},
  };
  const auto readBack = [](const char* path, std::string& reason, std::string& text) {
    std::FILE* f = plat::openOutputToRead(path, reason, true);
    if (!f) return false;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return true;
  };
  for (const auto& c : cases) {
    std::string reason, text;
    EXPECT_EQ(readBack(c.path, reason, text), c.text != nullptr) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.path;
    }
  }
  std::string reason;
  EXPECT_EQ(plat::openOutputToRead("/dev/null", reason), nullptr) << "a discard device only where allowed";
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  write("shared/theirs.log", "theirs\n");
  ASSERT_EQ(::chown("shared/theirs.log", 65534, 65534), 0);
  std::string text;
  EXPECT_FALSE(readBack("shared/theirs.log", reason, text));
  EXPECT_EQ(reason, "it belongs to another user, in a folder others may write");
}

// A file noted for the run is found under any of its names.
TEST_F(OutputFiles, NotedFilesAreFoundUnderOtherNames) {
  plat::addRunFile("DIAG_BENCH", "file.txt", false);
  const plat::RunFile* found = plat::runFileAt("sub/../file.txt");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->key, "DIAG_BENCH");
  EXPECT_EQ(plat::runFileAt("other.txt"), nullptr);
  EXPECT_EQ(plat::clashMessage("RESULTS_FILE", *found, "./file.txt"),
            "RESULTS_FILE names the same file as DIAG_BENCH: './file.txt'");
}

// Files the environment names are checked before anything is written: a
// written one that is another file of the run, or no regular file, ends the
// process with status 70 and one line; files only read may be one.
TEST_F(OutputFiles, EnvironmentClashesEndTheRun) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  write("bench.toml", "name = \"x\"\n");
  const struct {
    const char *bench, *trace, *report, *message;
  } cases[] = {
      {"bench.toml", "./bench.toml", "", "x: DIAG_TRACE names the same file as DIAG_BENCH: './bench.toml'"},
      {"", "t.log", "sub/../t.log", "x: DIAG_REPORT names the same file as DIAG_TRACE: 'sub/../t.log'"},
      {"", "", "file.txt", "x: DIAG_REPORT names the same file as the initialisation file: 'file.txt'"},
      {"", "/dev/full", "", "x: cannot write the trace file '/dev/full': it is not a regular file"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ::setenv("DIAG_BENCH", c.bench, 1);
          ::setenv("DIAG_TRACE", c.trace, 1);
          ::setenv("DIAG_REPORT", c.report, 1);
          plat::addRunFile("the initialisation file", "file.txt", false);
          plat::checkEnvironmentFiles("x");
          std::exit(0);
        },
        testing::ExitedWithCode(70), c.message);
  }
  // The initialisation file may be the bench file: both are only read.
  EXPECT_EXIT(
      {
        ::setenv("DIAG_BENCH", "file.txt", 1);
        ::unsetenv("DIAG_TRACE");
        ::unsetenv("DIAG_REPORT");
        plat::addRunFile("the initialisation file", "file.txt", false);
        plat::checkEnvironmentFiles("x");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read("file.txt"), "kept\n");
}

// A closed standard stream is opened on the null device, so that the next
// file opened does not take its place.
TEST_F(OutputFiles, ClosedStandardStreamsAreFilled) {
  for (int closed : {0, 1, 2}) {
    EXPECT_EXIT(
        {
          ::close(closed);
          plat::openStandardStreams();
          const int fd = ::open("file.txt", O_RDONLY);
          std::exit(fd > 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "descriptor " << closed;
  }
}

// Echoed text keeps printable characters and escapes control characters, so
// that a name cannot clear the screen or forge a line.
TEST(Printable, ControlCharactersAreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain name.toml", "plain name.toml"},
      {"\x1b[2J", "\\x1B[2J"},
      {"a\rbench: forged\n", "a\\rbench: forged\\n"},
      {"bell\a tab\t del\x7f", "bell\\x07 tab\\t del\\x7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::printable(c.in), c.out);
}

}  // namespace
