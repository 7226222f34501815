// The entry point of vidcheck: command line, mode check and run flow.
#pragma once

#include <cstdint>

// The command line sets the mode asked for (resIndex, vRefresh: the
// display's, vidfile.h).
extern int16_t boardNumber;
extern bool pllLockTest;
extern const char* baseName;

extern const char* const resultMessages[13];
// The program's revision, printed as "Revision 4.1".
inline constexpr const char* kRevision = "4.1";
// --help and --version (the only argument): answered, and true.
bool answerStandardOption(int argc, char** argv);

uint8_t parseCommandLine(int argc, char** argv);
int validateMode();
void printUsage();
// The whole run; returns the exit status (some paths end the process).
int vidcheckMain(int argc, char** argv);
