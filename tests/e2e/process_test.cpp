// The real programs as processes: what a reader of their standard output gets
// when the run dies before its end, and when the reader goes away first; and
// the files a run writes when it starts with standard streams closed, is
// given pipes as outputs, or cannot write a file in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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
  // `trace` becomes DIAG_TRACE when not empty; `inChild` runs last before the
  // program starts. The child starts with the default SIGPIPE action whatever
  // this process does with it.
  pid_t start(const Program& p, int out, const std::string& trace = "", const std::function<void()>& inChild = {}) {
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
    if (inChild) inChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  fs::path work_;
};

// The exit status of `pid`, or -1 when it has not ended within `seconds`
// (it is killed then: a run that blocks fails the test instead of hanging it).
int statusWithin(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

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

// The run is held mid-way (standard output is a pipe nobody empties, filled
// all but a little more than the banner) and then killed: the lines printed
// before are already out.
TEST_P(ProcessTest, LinesPrintedBeforeADeathAreKept) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  // Room for the opening lines up to the banner (65 bytes for vidcheck, 58
  // for sndcheck) but not for the line after it.
  const std::string filler(static_cast<size_t>(capacity) - 70, '.');
  ASSERT_EQ(::write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  pid_t pid = start(GetParam(), fds[1]);
  ::close(fds[1]);

  const size_t wanted = filler.size() + std::strlen(GetParam().banner);
  int queued = 0;
  for (int i = 0; i < 2000 && (::ioctl(fds[0], FIONREAD, &queued) != 0 || static_cast<size_t>(queued) < wanted); ++i)
    ::usleep(10000);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string report = drain(fds[0]).substr(filler.size());
  ::close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended by itself before it was killed";
  EXPECT_NE(report.find(GetParam().banner), std::string::npos) << "report so far:\n" << report;
}

// Started with standard output or standard error closed, the trace file does
// not take its place: the report and the bench's lines stay out of the
// trace, and the verdict is the same.
TEST_P(ProcessTest, ClosedStandardStreamsAreNotTakenByFiles) {
  for (int closed : {1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    fs::remove(work_ / "trace.log");
    const int quiet = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(quiet, 0);
    pid_t pid = start(GetParam(), quiet, (work_ / "trace.log").string(), [closed] { ::close(closed); });
    ::close(quiet);
    EXPECT_EQ(statusWithin(pid, 600), GetParam().status);  // a traced run is slow under the sanitizers
    const std::string trace = slurp(work_ / "trace.log");
    EXPECT_FALSE(trace.empty());
    EXPECT_EQ(trace.find(GetParam().banner), std::string::npos) << "the report went into the trace";
    EXPECT_EQ(trace.find("bench: "), std::string::npos) << "the bench's lines went into the trace";
  }
}

// Outputs named in the environment must be regular files: a pipe with no
// reader is refused at once (status 70), never waited on.
TEST_P(ProcessTest, PipesNamedAsOutputsAreRefusedWithoutWaiting) {
  const fs::path fifo = work_ / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* variable : {"DIAG_TRACE", "DIAG_REPORT"}) {
    SCOPED_TRACE(variable);
    const int quiet = ::open("/dev/null", O_WRONLY);
    pid_t pid = start(GetParam(), quiet, "", [&] { ::setenv(variable, fifo.c_str(), 1); });
    ::close(quiet);
    EXPECT_EQ(statusWithin(pid, 20), 70);
  }
}

// A trace the file system does not take in full (here: beyond the process's
// file size limit) is named on standard error with the reason; the status
// stays the verdict.
TEST_P(ProcessTest, ATraceNotWrittenInFullIsNamed) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const int quiet = ::open("/dev/null", O_WRONLY);
  pid_t pid = start(GetParam(), quiet, "trace.log", [&] {
    ::dup2(err[1], 2);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
  });
  ::close(quiet);
  ::close(err[1]);
  const std::string errors = drain(err[0]);
  ::close(err[0]);
  EXPECT_EQ(statusWithin(pid, 600), GetParam().status);
  EXPECT_NE(errors.find("bench: writing the trace 'trace.log' failed: File too large"), std::string::npos)
      << "stderr:\n" << errors;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProcessTest,
                         testing::Values(Program{"vidcheck", {"640", "8"}, kStuckBit, 2, "vidcheck: Revision 4.1\n"},
                                         Program{"sndcheck", {"sndcheck.ini"}, "", 0,
                                                 "SNDCHECK PCI Audio Diagnostic v3.00"}),
                         [](const testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

}  // namespace
