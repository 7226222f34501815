// Real hardware under Linux. Not available yet: the platform refuses to start,
// so a batch file sees status 70 rather than a failing board.
#include <string>

#include "platform/providers.h"

namespace plat {
namespace {
bool linuxStart(const char*, std::string& error) {
  error = "the linux platform is not available in this build; use DIAG_PLATFORM=bench";
  return false;
}
}  // namespace

const Ops linuxOps = {.name = "linux", .start = linuxStart};

}  // namespace plat
