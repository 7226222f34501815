// Real-mode interrupt 0x10 on the Linux provider: the board's own video BIOS,
// run in an x86 emulator whose ports and memory are the provider's.
#pragma once

#include <cstdint>

#include "platform/linux/host.h"

namespace plat::linuxhw {

// AX after the call; where the ROM cannot be run, one line on standard error
// and AX unchanged (the programs only use it to restore text mode).
uint16_t callVideoBios(Host& host, uint8_t interrupt, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);

}  // namespace plat::linuxhw
