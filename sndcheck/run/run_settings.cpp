/*
 * Holds the global settings and owns the test list, and returns both to their start state.
 * releaseRun sets each pointer to null as it goes, so it can be called again without harm.
 */
#include "sndcheck/run/run_settings.h"

#include "platform/output_files.h"
#include "sndcheck/device/sx_device.h"
#include "sndcheck/pcibios/pcibios.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/recorder.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/test_kinds.h"

RunSettings runSettings;

void appendTest(TestHeader* test) {
  test->next = nullptr;
  // Follows the address of each link, so an empty list needs no case of its own.
  TestHeader** end = &runSettings.tests;
  while (*end) end = &(*end)->next;
  *end = test;
}

void releaseTest(TestHeader* test) {
  if (const TestKind* kind = testKindOf(test->type)) kind->release(test);
}

void releaseRun() {
  RunSettings& s = runSettings;
  if (s.resultsStream) std::fclose(s.resultsStream);
  s.resultsStream = nullptr;
  if (s.errorStream) std::fclose(s.errorStream);
  s.errorStream = nullptr;
  delete[] s.errorBuffer;
  s.errorBuffer = nullptr;
  delete pSXDevice;  // with its hardware object and PCI record
  pSXDevice = nullptr;
  while (TestHeader* t = s.tests) {
    // The next record is taken first, because releaseTest frees this one.
    s.tests = t->next;
    releaseTest(t);
  }
}

void resetSndcheck() {
  releaseRun();
  runSettings = RunSettings{};
  pciBiosEntry = 0;
  midiInterruptStatus = 0;
  resetLoopbackState();
  resetRecorder();
  resetRunOutputs();
  plat::resetRunFiles();
}
