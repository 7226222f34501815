// The audible test and the two loopback tests need the signal processor's
// streaming, which this version of the program does not have yet. Listed in
// the initialisation file, each fails with a line that says so, so that a run
// can never pass on a test that did not run.
#include <cstdio>

#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/report.h"

uint32_t runAudibleTest(SXDevice*, const AUDIBLE_TEST*) {
  reportLine("\n  * AUDIBLE TONE TEST .......... FAILED \n");
  reportLine("     ->  Error: The audible test is not built into this version of SNDCHECK.\n");
  reportLine("\n");
  return kAudibleTest;
}

uint32_t reportLoopbackTest(SXDevice*, const LOOPBACK_TEST* test) {
  char line[160];
  if (test->type == kCdLoopbackTest)
    std::snprintf(line, sizeof line, "  * %s LOOPBACK ... FAILED\n", test->input);
  else
    std::snprintf(line, sizeof line, "  * %s TO %s LOOPBACK ... FAILED\n", test->output, test->input);
  reportLine(line);
  reportLine("     ->  Error: The loopback tests are not built into this version of SNDCHECK.\n");
  reportLine("\n");
  return static_cast<uint32_t>(inputSourceCode(test->input)) | test->type;
}
