#include "platform/platform.h"
#include "sndcheck/run/run_flow.h"

int main(int argc, char** argv) {
  plat::start("sndcheck");
  runSndcheck(argc, argv);
}
