#include "platform/platform.h"
#include "vidcheck/run/vidcheck.h"

int main(int argc, char** argv) {
  plat::start("vidcheck");
  return vidcheckMain(argc, argv);
}
