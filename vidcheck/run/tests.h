// The test sequence and its result codes.
#pragma once

// The code of the first failing test, 0 when all pass; -1 while the test
// sequence is not available in this build.
int runTests();
void resetTests();
