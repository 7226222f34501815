#include <csignal>
#include <cstdio>

#include "platform/command_line.h"
#include "platform/output_files.h"
#include "platform/platform.h"
#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/recorder.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/run_flow.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream would be taken by
  // the next file, and the report written into it.
  plat::openStandardStreams();
  // The report leaves line by line, so a run that dies keeps what it printed;
  // a reader that goes away loses the rest of the report, and the exit status
  // stays the verdict.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::signal(SIGPIPE, SIG_IGN);
  if (plat::answerStandardOption(argc, argv, "sndcheck", kRevision, printUsage)) return 0;
  plat::addRunFile("the initialisation file", iniFileName(argc, argv), false);
  plat::checkEnvironmentFiles("sndcheck");
  recorderBegin(argc, argv);
  plat::start("sndcheck");
  runSndcheck(argc, argv);
}
