// The program entry's run order: settings, loop count, banner, device,
// configuration block, SP clock check, the tests, and the finish.
#pragma once

// Runs sndcheck with its command line; never returns (finishRun ends it).
[[noreturn]] void runSndcheck(int argc, char** argv);
// Runs the test list in order; the OR of the failure codes.
int runTests();
