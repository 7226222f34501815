#include <csignal>
#include <cstdio>

#include "platform/platform.h"
#include "vidcheck/run/recorder.h"
#include "vidcheck/run/vidcheck.h"

int main(int argc, char** argv) {
  // The report leaves line by line, so a run that dies keeps what it printed;
  // a reader that goes away loses the rest of the report, and the exit status
  // stays the verdict.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::signal(SIGPIPE, SIG_IGN);
  recorderBegin(argc, argv);
  plat::start("vidcheck");
  return vidcheckMain(argc, argv);
}
