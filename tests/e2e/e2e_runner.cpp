// Runs the real programs on the cases under e2e/cases/<program>/<case>/ and
// compares standard output, exit status and, where given, standard error,
// the bench trace and files the program writes.
//
// A case folder holds:
//   args          the command-line arguments, separated by spaces (optional)
//   bench.toml    the bench file (optional: the default bench)
//   expected.out  standard output, exactly; "{{ANY}}" in a line matches any text
//   status        the exit status
//   stderr        lines that must each appear somewhere in standard error (optional)
//   trace         lines that must each appear in the access trace, in order (optional)
//   env           extra VAR=value lines for the environment (optional)
//   wall_seconds  the most wall-clock seconds the run may take (optional; not
//                 checked in sanitizer builds, which run many times slower)
//   files/        copied into the working folder before the run (optional)
//   after/        files the working folder must hold afterwards, exactly (optional)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Does `line` match `pattern`, where "{{ANY}}" stands for any text?
bool lineMatches(const std::string& pattern, const std::string& line) {
  size_t star = pattern.find("{{ANY}}");
  if (star == std::string::npos) return pattern == line;
  std::string head = pattern.substr(0, star), tail = pattern.substr(star + 7);
  // The shortest text the tail can match: its literal part only.
  size_t tailMin = tail.size();
  for (size_t at = tail.find("{{ANY}}"); at != std::string::npos; at = tail.find("{{ANY}}", at + 7)) tailMin -= 7;
  if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + tailMin) return false;
  for (size_t i = head.size(); i + tailMin <= line.size(); ++i)
    if (lineMatches(tail, line.substr(i))) return true;
  return false;
}

// Output comparison with a readable diff on failure.
void expectOutput(const std::string& expected, const std::string& actual) {
  if (expected.find("{{ANY}}") == std::string::npos) {
    EXPECT_EQ(expected, actual);
    return;
  }
  auto e = lines(expected), a = lines(actual);
  bool same = e.size() == a.size() && (expected.empty() || expected.back() == '\n') == (actual.empty() || actual.back() == '\n');
  for (size_t i = 0; same && i < e.size(); ++i) same = lineMatches(e[i], a[i]);
  EXPECT_TRUE(same) << "expected:\n" << expected << "\nactual:\n" << actual;
}

struct Case {
  std::string program, name;
  fs::path dir;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.program << "/" << c.name; }

std::vector<Case> findCases() {
  std::vector<Case> cases;
  for (const auto& prog : fs::directory_iterator(E2E_CASES)) {
    if (!prog.is_directory()) continue;
    for (const auto& c : fs::directory_iterator(prog.path()))
      if (c.is_directory()) cases.push_back({prog.path().filename(), c.path().filename(), c.path()});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.dir < b.dir; });
  return cases;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One run of a case's program: its status, wall time and working folder.
struct Run {
  int status;
  double wall;
  fs::path work;
};

// Runs the case; `extraEnv` goes before the case's own environment.
Run runCase(const Case& c, const std::string& variant, const std::string& extraEnv) {
  fs::path work = fs::temp_directory_path() /
                  ("e2e-" + c.program + "-" + c.name + variant + "-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  if (fs::exists(c.dir / "files")) fs::copy(c.dir / "files", work, fs::copy_options::recursive);

  std::string cmd = "cd " + quote(work.string()) +
                    " && env -u DIAG_PLATFORM -u DIAG_TRACE -u DIAG_BENCH -u DIAG_SNAPSHOTS -u DIAG_LINUX_HOST -u DIAG_REPORT" + extraEnv;
  if (fs::exists(c.dir / "bench.toml")) cmd += " DIAG_BENCH=" + quote((c.dir / "bench.toml").string());
  if (fs::exists(c.dir / "trace")) cmd += " DIAG_TRACE=" + quote((work / "trace.log").string());
  if (fs::exists(c.dir / "env"))
    for (const auto& l : lines(slurp(c.dir / "env"))) {
      if (!trim(l).empty()) cmd += " " + quote(trim(l));
    }
  cmd += " " + quote((fs::path(E2E_BIN_DIR) / c.program).string());
  if (fs::exists(c.dir / "args"))
    for (std::stringstream a(trim(slurp(c.dir / "args"))); !a.eof();) {
      std::string word;
      a >> word;
      if (!word.empty()) cmd += " " + quote(word);
    }
  cmd += " </dev/null >stdout.txt 2>stderr.txt";
  const auto started = std::chrono::steady_clock::now();
  int raw = std::system(cmd.c_str());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, wall, work};
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Run) {
  const Case& c = GetParam();
  const auto [status, wall, work] = runCase(c, "", "");
#ifndef __SANITIZE_ADDRESS__
  if (fs::exists(c.dir / "wall_seconds")) {
    EXPECT_LE(wall, std::stod(slurp(c.dir / "wall_seconds")));
  }
#else
  (void)wall;
#endif

  EXPECT_EQ(std::stoi(slurp(c.dir / "status")), status) << "stderr:\n" << slurp(work / "stderr.txt");
  expectOutput(slurp(c.dir / "expected.out"), slurp(work / "stdout.txt"));
  if (fs::exists(c.dir / "stderr")) {
    std::string err = slurp(work / "stderr.txt");
    for (const auto& l : lines(slurp(c.dir / "stderr"))) {
      if (l.empty()) continue;
      EXPECT_NE(err.find(l), std::string::npos) << "missing on stderr: " << l << "\nstderr:\n" << err;
    }
  }
  if (fs::exists(c.dir / "trace")) {
    // Read as a stream: a whole run's trace has millions of lines.
    std::ifstream trace(work / "trace.log");
    std::string line;
    for (const auto& want : lines(slurp(c.dir / "trace"))) {
      if (want.empty()) continue;
      bool found = false;
      while (!found && std::getline(trace, line)) found = lineMatches(want, line);
      EXPECT_TRUE(found) << "trace line not found (in order): " << want;
    }
  }
  if (fs::exists(c.dir / "after"))
    for (const auto& f : fs::recursive_directory_iterator(c.dir / "after")) {
      if (!f.is_regular_file()) continue;
      fs::path rel = fs::relative(f.path(), c.dir / "after");
      ASSERT_TRUE(fs::exists(work / rel)) << "missing file " << rel;
      expectOutput(slurp(f.path()), slurp(work / rel));
    }
  if (!HasFailure()) fs::remove_all(work);
}


// The same case on the Linux provider over a host that is the bench machine
// of the case: everything the provider translates (configuration ports, timer
// and interrupt controllers, PCI BIOS, windows, DMA pool, interrupt delivery)
// must give the report and status the bench gives. Only the banner's platform
// word differs.
class ThroughLinux : public testing::TestWithParam<Case> {};

// Cases whose point the provider does not carry over, and why.
const char* notCarriedOver(const Case& c) {
  if (fs::exists(c.dir / "env") && slurp(c.dir / "env").find("DIAG_PLATFORM") != std::string::npos)
    return "the case chooses its platform";
  if (c.program == "sndcheck" && c.name.rfind("bios32_", 0) == 0)
    return "the provider answers the PCI BIOS itself, so the bench firmware's faults do not reach it";
  if (c.name == "card_config_programs_unconfigured_card" || c.name == "card_config_interrupt_line_out_of_range")
    return "a card whose BARs the kernel left unassigned: the kernel owns BAR assignment, so the provider stops the "
           "run before the program writes a base register or turns on decoding";
  return nullptr;
}

TEST_P(ThroughLinux, Run) {
  const Case& c = GetParam();
  if (const char* why = notCarriedOver(c)) GTEST_SKIP() << why;
  const auto [status, wall, work] = runCase(c, "-linux", " DIAG_PLATFORM=linux DIAG_LINUX_HOST=bench");
  (void)wall;
  EXPECT_EQ(std::stoi(slurp(c.dir / "status")), status) << "stderr:\n" << slurp(work / "stderr.txt");
  std::string out = slurp(work / "stdout.txt");
  if (size_t at = out.find("(linux platform)"); at != std::string::npos) out.replace(at, 16, "(bench platform)");
  expectOutput(slurp(c.dir / "expected.out"), out);
  if (!HasFailure()) fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(findCases()),
                         [](const testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.program + "_" + i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });
INSTANTIATE_TEST_SUITE_P(Cases, ThroughLinux, testing::ValuesIn(findCases()),
                         [](const testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.program + "_" + i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
