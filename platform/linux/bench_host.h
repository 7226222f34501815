// A bench machine as the Linux provider's host: its PCI functions stand for
// sysfs, its memory for the mapped BARs, the DMA pool and the VFIO interrupt,
// its clock for the monotonic clock. Every end-to-end case can then run through
// the provider's translation and be compared with the bench itself.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/host.h"

namespace bench {
class Machine;
}

namespace plat::linuxhw {

// The host over the bench DIAG_BENCH names (the default bench when unset);
// none, with the one-line reason in `error`, when the bench file is refused.
std::unique_ptr<Host> makeBenchHost(std::string& error);
// The host over a machine built by the caller.
std::unique_ptr<Host> makeBenchHost(std::unique_ptr<bench::Machine> machine);

}  // namespace plat::linuxhw
