/*
 * Answers a lone --help or --version on standard output, and writes progress lines to standard
 * error once the environment or the terminal check allows them.
 */
#include "platform/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/output_files.h"
#include "platform/run_info.h"

namespace plat {

const char* packageVersion() { return DIAG_PACKAGE_VERSION; }

bool answerStandardOption(int argc, char** argv, const char* program, const char* revision, void (*usage)()) {
  // argc counts the program's own name, so 2 means exactly one argument; "--help x" has argc 3 and
  // is left to the caller.
  if (argc != 2 || !argv[1]) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s revision %s (vidcheck-sndcheck %s)\n", program, revision, packageVersion());
    std::printf("Copyright (c) 2026 the vidcheck and sndcheck authors.\n");
    std::printf("Free software under the Expat (MIT) licence; there is no warranty.\n");
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    usage();
    std::printf("\n  --help     this help\n  --version  the program's version\n");
    std::printf("  Environment: DIAG_PLATFORM, DIAG_BENCH, DIAG_REPORT, DIAG_SNAPSHOTS, DIAG_TRACE,\n");
    std::printf("  DIAG_PROGRESS; see %s(1).\n", program);
    return true;
  }
  return false;
}

bool progressWanted() {
  const char* wanted = std::getenv("DIAG_PROGRESS");
  // Only the exact text "0" refuses: "00" or "no" still turns the lines on, and an empty value
  // counts as unset.
  if (wanted && *wanted) return std::strcmp(wanted, "0") != 0;
  return isatty(STDERR_FILENO) == 1;
}

void progress(const char* program, const std::string& test) {
  // Decided at the first call and kept, so a later change of DIAG_PROGRESS has no effect here.
  static const bool wanted = progressWanted();
  if (!wanted) return;
  std::fprintf(stderr, "%s: test %s (board time %.3f s)\n", program, printable(test).c_str(),
               runInfo().boardSeconds);
}

}  // namespace plat
