// The test sequence and its result codes.
#pragma once

#include <cstdint>

// pllUnlockFlag (tvp3026.h) is checked between the tests.
// The result of the last runTests.
extern uint8_t lastResult;

// The code of the first failing test, 0 when all pass.
int runTests();
void prepareTests();
int runPllLockTest();
void resetTests();
