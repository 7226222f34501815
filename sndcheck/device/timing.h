// Busy-waits measured on the system timer (8254 channel 0, 838 ns a count).
#pragma once

#include <cstdint>

// The timer's position in its period: a 16-bit value that grows with time
// and wraps; 0xFFFF while a timer interrupt is pending.
uint16_t readTimerPhase();
// Waits `us` microseconds (0..65535).
void delayMicroseconds(uint32_t us);
// Waits n units of 1194 µs.
void delayUnits(uint32_t n);
