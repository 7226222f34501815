// The machine-readable report of a run (DIAG_REPORT), and with DIAG_SNAPSHOTS
// the page that shows each test beside its spectra. The run flow feeds the
// recorder; it writes both, whole, when the process ends.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "sndcheck/pcibios/pcibios.h"
#include "sndcheck/run/run_settings.h"

// Before the platform starts: a DIAG_REPORT path that cannot be written ends
// the run with status 70; otherwise recording starts when one is asked for.
void recorderBegin(int argc, char** argv);
// The device the tests run on.
void recordDevice(const PciDevice& device);
// A test starts: a progress line on standard error when wanted
// (DIAG_PROGRESS), and the pictures from here on are the test's.
void recordStart(const TestHeader* test);
// A test run: its record, the code it returned and the procedure's bits.
void recordTest(const TestHeader* test, uint32_t code, uint32_t bits);
// A test's part of the report beyond its type, name, code, bits and the
// failures its kind's bits mean: what its record asked for and what else the
// bits say. One per kind of test that has more (the table of test kinds
// names them).
using ReportJson = nlohmann::ordered_json;
void describeJoystick(const TestHeader* test, uint32_t code, uint32_t bits, ReportJson& entry);
void describeMidi(const TestHeader* test, uint32_t code, uint32_t bits, ReportJson& entry);
void describeAudible(const TestHeader* test, uint32_t code, uint32_t bits, ReportJson& entry);
// Both loopback kinds.
void describeLoopback(const TestHeader* test, uint32_t code, uint32_t bits, ReportJson& entry);
// The run ends before any test because of its initialisation file: `why`
// as it was printed.
void recordNotTested(const std::string& why);
// The status the run ends with.
void recordExit(int status);
// The report as it stands (JSON text), and everything back to the start.
std::string reportText();
void resetRecorder();
