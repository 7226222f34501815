// What the kernel's PCI files say, parsed from their bytes alone: a
// function's directory name, its `resource` file, a read of `config`. Kept
// apart from the files themselves so that any text can be fed to them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/host.h"

namespace plat::linuxhw {

// The largest expansion ROM a function can decode (the ROM base register's
// reach in practice); a `resource` line claiming more is not a kernel's.
constexpr uint64_t kMaxRomBytes = 16u << 20;

// "0000:01:00.0" into its domain and parts; false for another shape.
bool parseFunctionName(const std::string& name, unsigned& domain, Function& f);

// The `resource` file: one "start end flags" line per BAR, then the ROM.
// Empty when it could be a kernel's, else the reason it cannot ("line 7:
// end 0x... before start 0x...").
std::string parseResources(const std::string& text, Function& f);

// A little-endian value of `width` bytes as configuration space holds it.
uint32_t configValue(const uint8_t* bytes, int width);

}  // namespace plat::linuxhw
