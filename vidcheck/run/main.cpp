#include <csignal>
#include <cstdio>

#include "platform/output_files.h"
#include "platform/platform.h"
#include "vidcheck/run/recorder.h"
#include "vidcheck/run/vidcheck.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream would be taken by
  // the next file, and the report written into it.
  plat::openStandardStreams();
  // The report leaves line by line, so a run that dies keeps what it printed;
  // a reader that goes away loses the rest of the report, and the exit status
  // stays the verdict.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::signal(SIGPIPE, SIG_IGN);
  if (answerStandardOption(argc, argv)) return 0;
  plat::checkEnvironmentFiles("vidcheck");
  recorderBegin(argc, argv);
  plat::start("vidcheck");
  return vidcheckMain(argc, argv);
}
