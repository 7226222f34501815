// The run's global records: the settings read from the initialisation file,
// the log state, and the list of tests in file order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sndcheck/analysis/audio_data.h"

// Every test record begins with these three fields: its type (declared
// with its procedure, procedures.h; what each kind reads, runs, reports and
// releases is its row in test_kinds.cpp), the next record, and RUN.
struct TestHeader {
  uint32_t type;
  TestHeader* next;
  int run;
};

struct DIGITAL_TEST : TestHeader {};

struct JOYSTICK_TEST : TestHeader {
  int joystickRate = 1;
  int adapterType = 1;  // a loopback connector fitted
};

struct MIDI_TEST : TestHeader {
  int external;
};

struct AUDIBLE_TEST : TestHeader {
  int leftDuration;
  int rightDuration;
  int simultaneous;
  char output[32];
  int outputVolume;
};

// The audio and the CD loopback test share one layout.
struct LOOPBACK_TEST : TestHeader {
  char input[32];
  int inputVolume;
  char output[32];
  int outputVolume;
  AudioDataParams* params;
};
using CD_LOOPBACK_TEST = LOOPBACK_TEST;

constexpr uint32_t kErrorBufferSize = 5120;
constexpr size_t kFileNameSize = 100;

struct RunSettings {
  int silent = 0;
  int errOnNoAudio = 1;
  int exitOnFailure = 1;
  int logResults = 0;
  int appendResults = 0;
  char resultsFile[kFileNameSize] = "AudioOut.log";
  std::FILE* resultsStream = nullptr;
  int logErrors = 0;
  int appendErrors = 0;
  char errorFile[kFileNameSize] = "AudioErr.log";
  uint32_t errorUsed = 0;
  char* errorBuffer = nullptr;  // the ErrorMessageBuffer, only while logErrors is set
  std::FILE* errorStream = nullptr;
  int errorOverflow = 0;
  int configCards = 0;
  char configFile[kFileNameSize] = "AudioCfg.cfg";
  int countLoops = 0;
  char countFile[kFileNameSize] = "AudioCnt.log";
  TestHeader* tests = nullptr;
};

extern RunSettings runSettings;

// Appends a record to the end of the test list.
void appendTest(TestHeader* test);
// Releases one record as its kind does (a loopback record with its
// AudioDataParams).
void releaseTest(TestHeader* test);
// Releases what the run holds: open logs, the error buffer, the device, the
// test list.
void releaseRun();
// Puts every global record of the program back to its start state, so that
// one process can run many scenarios.
void resetSndcheck();
