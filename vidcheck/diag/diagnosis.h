// Which part to suspect when a test fails. A failed drawing is drawn again
// by the processor (the reference picture) and both pictures' 24 captures
// are compared plane by plane; a failed memory test is followed by a pass
// that maps every wrong element. Each gives one line on standard error;
// the report takes the figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DrawingDiagnosis {
  bool made = false;
  const char* suspect = nullptr;  // "drawing engine", "display path", or none
  uint32_t expected = 0;          // the table's signature
  uint32_t captured[24] = {}, reference[24] = {};  // by capture number
  bool referenceDrawn = false;  // not when the test's captures gave up
  uint32_t referenceSignature = 0;
  bool referenceMatchesTable = false;
  std::vector<uint32_t> planes;  // the colour bits named, in order
  std::string line;              // the line written on standard error
  // With snapshots: the names given to the pictures read back (the engine's,
  // the reference, the pixels that differ), without their numbers.
  std::vector<std::string> pictures;
};
extern DrawingDiagnosis drawingDiagnosis;

// After the drawing test `title` ("closed lines") failed on the picture that
// `draw(argument)` draws, with crcTest's captures in crcCaptures: draws the
// reference, captures it, diagnoses and writes the line.
void diagnoseDrawing(const char* title, void (*draw)(uint32_t), uint32_t argument);

// After the memory test failed: maps the wrong elements and writes the line.
void diagnoseMemory();
// The line of the last memory diagnosis.
extern std::string memoryDiagnosisLine;

// After the look-up-table test failed: the colour bits (0..23 of 0xRRGGBB)
// that read back wrong from the palette, and the line written.
struct LutDiagnosis {
  bool made = false;
  std::vector<uint32_t> planes;
  std::string line;
};
extern LutDiagnosis lutDiagnosis;
void diagnoseLut();

// "planes 10-11 (green bits 2-3)" for a set of colour bits.
std::string planesText(const std::vector<uint32_t>& bits);

void resetDiagnosis();
