// The report: every verdict line passes through reportLine to the screen,
// the results log and the error buffer; finishRun is the one way out.
#pragma once

#include <cstdio>
#include <string>

#include "sndcheck/pcibios/pcibios.h"

constexpr const char* kProgramTitle = "SNDCHECK PCI Audio Diagnostic";
constexpr const char* kProgramVersion = "v3.00";
// The revision as a plain value (--version, the run report): "3.00".
static_assert(kProgramVersion[0] == 'v');
constexpr const char* kRevision = kProgramVersion + 1;

// Writes `text` verbatim (a percent sign is no format directive).
void reportLine(const char* text);
// Prints the summary, writes and closes the logs, releases everything and
// ends the process with `code`.
[[noreturn]] void finishRun(int code);
// All of finishRun but the end of the process; returns `code`.
int closeRun(int code);
void printUsage();
// Flushes and closes a file the run wrote. A file that could not be written in
// full (disk full, I/O error) is named in one line on standard error; the
// run's status is not changed by it. False in that case.
bool closeOutput(std::FILE* file, const char* name);
// Opens a file the run writes (error, count, card file: `key` names it)
// without blocking: a regular file or a discard device (/dev/null). nullptr
// after one line on standard error naming the file and the reason, also for a
// file refused below. The run's status is not changed by it.
std::FILE* openRunOutput(const char* key, const char* name, bool append);
// An output the run may not write (it names a file the run reads or another
// output): it is a file that cannot be opened, for reading as for writing.
void refuseRunOutput(const char* key, const std::string& reason);
// Was the output `key` refused? The reason then.
bool runOutputRefused(const char* key, std::string& reason);
void resetRunOutputs();
void printPciConfig(const PciDevice& device);
