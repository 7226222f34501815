// The real programs as processes: what a reader of their standard output gets
// when the run dies before its end, and when the reader goes away first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A board whose memory test fails: a run long enough to be held mid-way.
const std::string kStuckBit =
    "[[board]]\nbus = 0\ndevice = 5\n[board.faults]\nfb_stuck = [{ offset = 0x100000, mask = 1, value = 0 }]\n";

struct Program {
  const char* name;
  std::vector<std::string> args;
  std::string bench;   // bench file text; empty: the default bench
  int status;          // the verdict of a whole run with these arguments
  const char* banner;  // a line the report prints before touching hardware
  friend void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
};

// A scratch working folder holding the example initialisation file.
class ProcessTest : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("process-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::copy_file(SNDCHECK_INI, work_ / "sndcheck.ini");
  }
  void TearDown() override { fs::remove_all(work_); }

  // Starts the program on its bench with standard output on `out`;
  // `trace` becomes DIAG_TRACE when not empty. The child starts with the
  // default SIGPIPE action whatever this process does with it.
  pid_t start(const Program& p, int out, const std::string& trace = "") {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<std::string> words = {(fs::path(E2E_BIN_DIR) / p.name).string()};
    words.insert(words.end(), p.args.begin(), p.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int quiet = ::open("/dev/null", O_RDWR);
    if (::chdir(work_.c_str()) != 0 || quiet < 0) ::_exit(127);
    ::dup2(quiet, 0);
    ::dup2(out, 1);
    ::dup2(quiet, 2);
    ::signal(SIGPIPE, SIG_DFL);
    for (const char* v : {"DIAG_PLATFORM", "DIAG_BENCH", "DIAG_TRACE", "DIAG_SNAPSHOTS"}) ::unsetenv(v);
    if (!trace.empty()) ::setenv("DIAG_TRACE", trace.c_str(), 1);
    if (!p.bench.empty()) {
      FILE* f = std::fopen("bench.toml", "w");
      if (!f || std::fputs(p.bench.c_str(), f) < 0 || std::fclose(f) != 0) ::_exit(127);
      ::setenv("DIAG_BENCH", "bench.toml", 1);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  fs::path work_;
};

// With nobody reading standard output, the report is lost but the status is
// still the verdict, not a death by SIGPIPE.
TEST_P(ProcessTest, AClosedReaderLeavesTheVerdict) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  pid_t pid = start(GetParam(), fds[1]);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == GetParam().status) << "status " << WEXITSTATUS(status);
}

// The run is held mid-way (the bench's access trace goes into a pipe nobody
// empties) and then killed: the lines printed before are already out.
TEST_P(ProcessTest, LinesPrintedBeforeADeathAreKept) {
  const fs::path fifo = work_ / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int traceReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(traceReader, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = start(GetParam(), fds[1], fifo.string());
  ::close(fds[1]);

  std::string report;
  pollfd reader{fds[0], POLLIN, 0};
  while (report.find(GetParam().banner) == std::string::npos && ::poll(&reader, 1, 20000) > 0) {
    char buffer[4096];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ::close(traceReader);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended by itself before it was killed";
  EXPECT_NE(report.find(GetParam().banner), std::string::npos) << "report so far:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProcessTest,
                         testing::Values(Program{"vidcheck", {"640", "8"}, kStuckBit, 2, "vidcheck: Revision 4.1\n"},
                                         Program{"sndcheck", {"sndcheck.ini"}, "", 0,
                                                 "SNDCHECK PCI Audio Diagnostic v3.00"}),
                         [](const testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

}  // namespace
