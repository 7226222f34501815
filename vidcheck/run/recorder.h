// The machine-readable report of a run (DIAG_REPORT), and with DIAG_SNAPSHOTS
// the page that shows each test beside its picture. The run flow feeds the
// recorder; it writes both, whole, when the process ends.
#pragma once

#include <cstdint>
#include <string>

// Before the platform starts: a DIAG_REPORT path that cannot be written ends
// the run with status 70; otherwise recording starts when one is asked for.
void recorderBegin(int argc, char** argv);
// The board (currentBoard) and the mode the tests run in.
void recordMode(uint32_t xRes, uint32_t yRes, uint32_t pw, uint32_t refresh);
// A test starts (result code 1..12): a progress line on standard error when
// wanted (DIAG_PROGRESS), and the pictures from here on are the test's.
void recordStart(int code);
// A test judged: its result code (1..12) and status (0 passed, else the code).
void recordTest(int code, int status);
// The status the run ends with.
void recordExit(int status);
// A line that ends the run before any test (no board, a mode not supported):
// the report's message when the run tests nothing. The last one given holds.
void recordStopLine(const std::string& line);
// The report as it stands (JSON text), and everything back to the start.
std::string reportText();
void resetRecorder();
