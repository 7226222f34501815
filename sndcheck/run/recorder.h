// The machine-readable report of a run (DIAG_REPORT), and with DIAG_SNAPSHOTS
// the page that shows each test beside its spectra. The run flow feeds the
// recorder; it writes both, whole, when the process ends.
#pragma once

#include <cstdint>
#include <string>

#include "sndcheck/pcibios/pcibios.h"
#include "sndcheck/run/run_settings.h"

// Before the platform starts: a DIAG_REPORT path that cannot be written ends
// the run with status 70; otherwise recording starts when one is asked for.
void recorderBegin(int argc, char** argv);
// The device the tests run on.
void recordDevice(const PciDevice& device);
// A test run: its record, the code it returned and the procedure's bits.
void recordTest(const TestHeader* test, uint32_t code, uint32_t bits);
// The status the run ends with.
void recordExit(int status);
// The report as it stands (JSON text), and everything back to the start.
std::string reportText();
void resetRecorder();
