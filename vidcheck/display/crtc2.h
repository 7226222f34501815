// The second display controller's registers (window 0x3C10..0x3C5B), reached
// through their copy in SysInfo, and its enable.
#pragma once

#include <cstdint>

uint32_t rdCrtc2Reg(uint32_t reg);
void wrCrtc2Reg(uint32_t reg, uint32_t value);
void setCrtc2Enable(int enable, int second);
