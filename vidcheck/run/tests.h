// The test sequence and its result codes.
#pragma once

#include <cstdint>

// Raised by the clock code when a PLL it programmed did not lock (while bit 3
// of pllFlags is set); checked between the tests.
extern uint8_t pllUnlockFlag;
// The result of the last runTests.
extern uint8_t lastResult;

// The code of the first failing test, 0 when all pass.
int runTests();
void prepareTests();
int runPllLockTest();
void resetTests();
