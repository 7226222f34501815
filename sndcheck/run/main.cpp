#include <csignal>
#include <cstdio>

#include "platform/platform.h"
#include "sndcheck/run/recorder.h"
#include "sndcheck/run/run_flow.h"

int main(int argc, char** argv) {
  // The report leaves line by line, so a run that dies keeps what it printed;
  // a reader that goes away loses the rest of the report, and the exit status
  // stays the verdict.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::signal(SIGPIPE, SIG_IGN);
  recorderBegin(argc, argv);
  plat::start("sndcheck");
  runSndcheck(argc, argv);
}
