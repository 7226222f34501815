// The kinds of test, one row each: the section that asks for it, whether
// SILENT mode refuses it, its record, RUN default and keys, the line that
// opens its report, its procedure and its result bits, its release and its
// part of the machine-readable report.
// The reader, the run flow, the recorder and the release walk this table;
// a new test is its procedure, its type and its result bits (procedures/),
// a record when it reads keys (run_settings.h), and one row here. The report schema's test
// names and ids, the manual page's test sections and keys and the fuzz
// dictionary follow from the rows (tools/sndcheck_kinds) or are checked
// against them (tests/sndcheck/test_kinds_test.cpp).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sndcheck/device/sx_device.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/run_settings.h"

class KeyReader;

struct TestKind {
  uint32_t type;         // also the code its failure contributes
  const char* section;   // its section name in the initialisation file
  const char* noMemory;  // printed when its record cannot be had
  // Printed, and the file refused, when a test that sounds through the
  // speakers would run in SILENT mode; nullptr for a quiet test.
  const char* inSilentMode;
  const char* header;    // the report line that opens the test
  const char* name;      // its name in the machine-readable report
  int runDefault;        // RUN when the section does not say
  // Its keys after RUN as the manual page's Test sections describe them
  // (mdoc lines; the page says RUN's default before them); nullptr for a
  // section with no further keys.
  const char* manual;
  // A record of the kind with its defaults (RUN's the one above); nullptr,
  // after a message, when memory runs out.
  TestHeader* (*newRecord)(const TestKind& kind);
  // The keys after RUN, each in its range.
  void (*readKeys)(TestHeader* test, KeyReader& keys);
  // The procedure: 0 for a pass or the failure code.
  uint32_t (*run)(SXDevice* device, const TestHeader* test);
  // What each bit the procedure leaves in procedureBits means: the
  // report's "failures".
  ResultBits resultBits;
  // Deletes the record and what it owns.
  void (*release)(TestHeader* test);
  // Its part of the machine-readable report beyond its failures
  // (recorder.h); nullptr for none.
  void (*describe)(const TestHeader* test, uint32_t code, uint32_t bits, nlohmann::ordered_json& entry);
};

// Every kind, in the order the reader compares section names.
std::span<const TestKind> testKinds();
// The kind of a record's type; nullptr for a type no kind has.
const TestKind* testKindOf(uint32_t type);
// The first kind whose section name the line contains; nullptr for none.
const TestKind* testKindInLine(std::string_view line);
// The keys a kind's section reads, RUN first, as its reader asks for them.
std::vector<std::string> keysRead(const TestKind& kind);
