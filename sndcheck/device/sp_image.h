// The signal processor's program image, assembled at build time from
// sp/sndcheck_sp.asm: data memory 0, data memory 1 and program memory.
#pragma once

#include <cstdint>
#include <span>

#include "sndcheck/device/sx_hardware.h"

extern const uint32_t spImageWords[kSpImageBytes / 4];

inline std::span<const uint32_t> spImage() { return spImageWords; }
