// The Linux provider on this very machine, through the real binaries: as
// root both programs run and find no board; as another user the platform is
// refused. Skipped, with the reason, where the machine has no sysfs PCI tree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Starts the built programs as child processes through the shell and judges them by exit code and
// by the text on each output stream. The tests call run(), which collects all three in a Result,
// then look for fixed phrases and count the lines of standard error. The fixture's SetUp runs
// before each body and decides whether the machine can serve at all.
struct Result {
  int status;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `program args` with DIAG_PLATFORM=linux on the kernel's own files;
// `as` prefixes the command (a change of user).
Result run(const std::string& as, const std::string& program, const std::string& args) {
  const fs::path work = fs::temp_directory_path() / ("real-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::permissions(work, fs::perms::all);
  // The shell opens the output files itself, before `as` changes the user. Standard input is
  // /dev/null, so a program that waits for input gets end of file instead of hanging the test.
  const std::string cmd = "cd " + work.string() + " && " + as +
                          " env -u DIAG_BENCH -u DIAG_TRACE -u DIAG_LINUX_HOST -u DIAG_LINUX_ROOT DIAG_PLATFORM=linux " +
                          (fs::path(E2E_BIN_DIR) / program).string() + " " + args + " </dev/null >out.txt 2>err.txt";
  const int raw = std::system(cmd.c_str());
  // An end other than a normal exit becomes -1, which no test expects. Both files have to be read
  // here, before the folder is removed.
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(work / "out.txt"), slurp(work / "err.txt")};
  fs::remove_all(work);
  return r;
}

// Counts newlines, so a last line without one is not counted: "a\nb" gives 1.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

class RealMachine : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory("/sys/bus/pci/devices")) GTEST_SKIP() << "no /sys/bus/pci/devices on this machine";
  }
  static void needRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to read the PCI configuration space";
  }
};

TEST_F(RealMachine, VidcheckAsRootFindsNoBoard) {
  needRoot();
  const Result r = run("", "vidcheck", "640 8");
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("ORB graphics board test (linux platform)")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Error: Old ORB board not supported or no board detected")) << r.out;
  // rfind with position 0 can match only at the start, so this means "begins with".
  EXPECT_EQ(0u, r.err.rfind("linux: ", 0)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(" PCI functions; ports: ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("; DMA: ")) << r.err;
  EXPECT_EQ(1, lines(r.err)) << r.err;
}

TEST_F(RealMachine, SndcheckAsRootEndsWithTheNoDeviceOutcome) {
  needRoot();
  const Result r = run("", "sndcheck", SNDCHECK_INI);
  EXPECT_EQ(3, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("- ONE OR MORE TESTS FAILED!!")) << r.out;
  EXPECT_EQ(1, lines(r.err)) << r.err;
}

TEST_F(RealMachine, AnotherUserIsRefusedWithOneLine) {
  // Root steps down to an unprivileged id and drops its supplementary groups; any other user
  // already is the unprivileged case and needs no prefix.
  const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  for (const char* program : {"vidcheck", "sndcheck"}) {
    const Result r = run(as, program, std::string(program) == "vidcheck" ? "640 8" : SNDCHECK_INI);
    EXPECT_EQ(70, r.status) << program << ": " << r.err;
    EXPECT_EQ("", r.out) << program;
    EXPECT_EQ(1, lines(r.err)) << program << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("needs root")) << r.err;
  }
}

}  // namespace
