#include "vidcheck/run/tests.h"

int runTests() { return -1; }
void resetTests() {}
