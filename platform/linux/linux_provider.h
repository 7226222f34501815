// The Linux provider: the programs' PC services translated onto a host (the
// kernel's interfaces, or a bench machine in tests).
#pragma once

#include <memory>
#include <string>

#include "platform/linux/host.h"

namespace plat::linuxhw {

// Sets the provider up over `host` and makes it the one in use; false with
// the one-line reason in `error`. start() does the same with the host
// DIAG_LINUX_HOST names ("sysfs", the default, or "bench").
bool linuxInstall(std::unique_ptr<Host> host, std::string& error);

// The line said on standard error at start: what the host offers.
std::string capabilityLine();

}  // namespace plat::linuxhw
