// The report: every verdict line passes through reportLine to the screen,
// the results log and the error buffer; finishRun is the one way out.
#pragma once

#include "sndcheck/pcibios/pcibios.h"

constexpr const char* kProgramTitle = "SNDCHECK PCI Audio Diagnostic";
constexpr const char* kProgramVersion = "v3.00";

// Writes `text` verbatim (a percent sign is no format directive).
void reportLine(const char* text);
// Prints the summary, writes and closes the logs, releases everything and
// ends the process with `code`.
[[noreturn]] void finishRun(int code);
// All of finishRun but the end of the process; returns `code`.
int closeRun(int code);
void printUsage();
void printPciConfig(const PciDevice& device);
