// The stopwatch on interval-timer channel 2 and the millisecond delay.
#pragma once

#include <cstdint>

constexpr uint32_t TICKS_HALF_SECOND = 596590;
constexpr uint32_t TICKS_ONE_SECOND = 1193180;
constexpr uint32_t TICKS_PLL_LOCK = 238636;

extern uint32_t tickTotal;
extern uint8_t savedPortB;

void timerStart();
uint32_t timerRead();
uint32_t timerStop();
void delayMs(uint32_t n);
void resetTiming();
