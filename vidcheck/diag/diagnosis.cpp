/*
 * Turns a failed drawing, memory or look-up-table test into one line on standard error, naming the
 * part to suspect if there is one, and keeps the figures in globals. For a drawing, the processor
 * draws the same picture over the engine's and its captures are taken. Two questions then decide:
 * does the reference match the table, and do the two sets of captures differ? The memory and
 * palette paths turn results from their tests' modules into text. Each diagnosis reads global
 * state its test left behind, so it has to run before another test or a reset replaces it.
 */
#include "vidcheck/diag/diagnosis.h"

#include <algorithm>
#include <cstdio>

#include "vidcheck/board/board.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/luttest.h"
#include "vidcheck/diag/memtest.h"
#include "vidcheck/diag/patterns.h"
#include "vidcheck/diag/picture_png.h"
#include "vidcheck/diag/reference.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/vga_regs.h"

DrawingDiagnosis drawingDiagnosis;
std::string memoryDiagnosisLine;
LutDiagnosis lutDiagnosis;

namespace {

const char* const kComponents[3] = {"blue", "green", "red"};

// "a-b" or "a" for a run of numbers, runs joined by ", ".
template <typename Label>
std::string runs(const std::vector<uint32_t>& v, Label label) {
  // Joins only neighbours that rise by exactly one, so the input must be in ascending order: {3,
  // 4, 5, 9} with range as the label gives "3-5, 9".
  std::string out;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += label(v[i], v[j]);
    i = j + 1;
  }
  return out;
}

std::string range(uint32_t a, uint32_t b) {
  return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
}

// The picture in host memory, written into the frame buffer where the
// engine draws, line by line.
void upload(const SoftPicture& p) {
  const BoardConfig& b = *currentBoard;
  const uint32_t lineBytes = p.pitch * bytesPerPixel(p.pw);
  for (uint32_t y = 0; y < p.height; ++y) {
    const std::vector<uint32_t> words = packedLine(p, y);
    const MappedWindow at = b.fbWindow + (b.iOrigin + y * lineBytes);
    plat::pokeDwords(at.selector, at.offset, words.data(), static_cast<uint32_t>(words.size()));
  }
}

const char* verb(const std::vector<uint32_t>& planes) { return planes.size() == 1 ? " differs" : " differ"; }

// The visible picture as the frame buffer holds it, read back through the
// window, in the colours the standard palette gives it.
std::vector<uint32_t> readBack() {
  const BoardConfig& b = *currentBoard;
  const uint32_t bpp = bytesPerPixel(b.pw), lineBytes = b.pitch * bpp;
  // A line is read in whole dwords, so its byte count is rounded up: 3 pixels of 3 bytes are 9
  // bytes and take (9 + 3) / 4 = 3 dwords.
  std::vector<uint32_t> colours(static_cast<size_t>(b.xRes) * b.yRes), words((b.xRes * bpp + 3) / 4);
  for (uint32_t y = 0; y < b.yRes; ++y) {
    const MappedWindow at = b.fbWindow + (b.iOrigin + y * lineBytes);
    plat::peekDwords(at.selector, at.offset, words.data(), static_cast<uint32_t>(words.size()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
    for (uint32_t x = 0; x < b.xRes; ++x) {
      uint32_t v = 0;
      // The pixel is put together from single bytes, lowest first, because a 3-byte pixel can
      // straddle two dwords: bytes 0x10, 0x20, 0x30 give 0x302010.
      for (uint32_t k = 0; k < bpp; ++k) v |= uint32_t{bytes[x * bpp + k]} << (8 * k);
      colours[static_cast<size_t>(y) * b.xRes + x] = standardColour(b.pw, v);
    }
  }
  return colours;
}

// The engine's picture, the reference and the pixels where they differ
// (white; the rest black), kept as PNG.
void keepPictures(const std::string& test, const std::vector<uint32_t>& engine, const std::vector<uint32_t>& reference) {
  const BoardConfig& b = *currentBoard;
  std::vector<uint32_t> difference(engine.size());
  for (size_t i = 0; i < engine.size(); ++i) difference[i] = engine[i] != reference[i] ? 0xFFFFFF : 0;
  std::string stem;
  // Spaces become hyphens in the file name: "closed lines" is kept as "closed-lines-engine.png"
  // and so on.
  for (char c : test) stem += c == ' ' ? '-' : c;
  const std::pair<const char*, const std::vector<uint32_t>*> pictures[3] = {
      {"engine", &engine}, {"reference", &reference}, {"difference", &difference}};
  for (const auto& [kind, colours] : pictures) {
    const std::string name = stem + "-" + kind + ".png";
    plat::saveSnapshot(name.c_str(), encodePng(b.xRes, b.yRes, *colours));
    drawingDiagnosis.pictures.push_back(name);
  }
}

void say(const std::string& line) {
  // Standard output is flushed first so that text already buffered there comes out ahead of this
  // line when both streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The colour bits the display shows wrong: where the reference's captures
// differ from those the DAC gives of it through the standard palette (known
// when that signature is the table's, on a picture sent whole).
std::vector<uint32_t> displayedWrong(const SoftPicture& picture, const uint32_t reference[24], uint32_t expected) {
  const std::array<uint32_t, 24> model = modelPlaneCrcs(picture);
  uint32_t modelSum = 0;
  for (uint32_t c : model) modelSum += c;
  std::vector<uint32_t> planes;
  // The model can be relied on only if its own sum reproduces the table's signature and the
  // display is not interlaced; otherwise the empty list makes the caller name no planes.
  if (modelSum != expected || (rdCrtcExt(0) & CRTCEXT0_INTERLACE)) return planes;
  bool wrong[24] = {};
  // The reference is indexed by capture number but the model by colour bit, so captureBit
  // translates between them; |= keeps a mismatch even if a later capture selects the same bit and
  // agrees.
  for (uint32_t i = 0; i < 24; ++i) wrong[captureBit(i)] |= reference[i] != model[captureBit(i)];
  for (uint32_t s = 0; s < 24; ++s)
    if (wrong[s]) planes.push_back(s);
  return planes;
}

}  // namespace

std::string planesText(const std::vector<uint32_t>& bits) {
  std::string names;
  for (size_t i = 0; i < bits.size();) {  // runs within one colour component
    // A run also ends where bits / 8 changes, so that no run of names spans two components: bits 7
    // and 8 read "planes 7-8 (blue bit 7, green bit 0)".
    size_t j = i;
    while (j + 1 < bits.size() && bits[j + 1] == bits[j] + 1 && bits[j + 1] / 8 == bits[i] / 8) ++j;
    if (!names.empty()) names += ", ";
    names += std::string(kComponents[bits[i] / 8]) + (i == j ? " bit " : " bits ") + range(bits[i] % 8, bits[j] % 8);
    i = j + 1;
  }
  return (bits.size() == 1 ? "plane " : "planes ") + runs(bits, range) + " (" + names + ")";
}

void diagnoseDrawing(const char* title, void (*draw)(uint32_t), uint32_t argument) {
  DrawingDiagnosis& d = drawingDiagnosis;
  d = DrawingDiagnosis{};
  d.made = true;
  d.expected = crcExpected;
  for (uint32_t i = 0; i < 24; ++i) d.captured[i] = crcCaptures[i];
  const std::string head = std::string("vidcheck: ") + title + ": ";
  // crcGaveUp describes the latest captureSignature, so it must be tested here, before the
  // reference is captured further down.
  if (crcGaveUp) {
    // Without a retrace or a CRC to read the reference could not be judged
    // either: the display path did not deliver.
    d.suspect = "display path";
    for (uint32_t i = 0; i < 24; ++i)
      if ((crcGaveUp >> i) & 1) d.planes.push_back(captureBit(i));
    // Capture order need not be colour-bit order, and planesText folds runs only in ascending
    // input.
    std::sort(d.planes.begin(), d.planes.end());
    d.line = head + "the captures of " + planesText(d.planes) +
             " gave up waiting for the retrace or the CRC: no reference drawn: suspect the display path";
    say(d.line);
    return;
  }
  SoftPicture picture = newSoftPicture();
  drawReference(picture, draw, argument);
  d.referenceDrawn = true;
  const bool keep = plat::wantsSnapshots();
  std::vector<uint32_t> engineColours;
  if (keep) engineColours = readBack();  // before the reference replaces it
  // Replaces the engine's picture in the frame buffer; it has to come before captureSignature,
  // which measures whatever is displayed.
  upload(picture);
  if (keep) keepPictures(title, engineColours, readBack());
  captureSignature(d.reference);
  for (uint32_t c : d.reference) d.referenceSignature += c;
  d.referenceMatchesTable = d.referenceSignature == d.expected;

  // The planes, by colour bit, where the engine's picture and the reference differ.
  bool differs[24] = {};
  // Captures are compared one by one because equal sums can hide differences: 5 + 7 and 6 + 6 both
  // give 12.
  for (uint32_t i = 0; i < 24; ++i) differs[captureBit(i)] |= d.captured[i] != d.reference[i];
  std::vector<uint32_t> apart;
  for (uint32_t s = 0; s < 24; ++s)
    if (differs[s]) apart.push_back(s);

  // A reference that matches the table shows the display path delivering a right picture, so
  // differing captures point at what the engine drew. If the reference misses the table and both
  // pictures capture alike, the fault lies behind the drawing, in the display path. The other two
  // combinations leave suspect null.
  if (d.referenceMatchesTable && !apart.empty()) {
    d.suspect = "drawing engine";
    d.planes = apart;
    d.line = head + planesText(apart) + verb(apart) +
             " from the reference drawn by the processor, which matches the table: suspect the drawing engine";
  } else if (!d.referenceMatchesTable && apart.empty()) {
    d.suspect = "display path";
    d.planes = displayedWrong(picture, d.reference, d.expected);
    // With no planes known the text names the two pictures as a whole, and a size of 0 selects the
    // plural " differ".
    d.line = head + (d.planes.empty() ? "the picture drawn by the engine and the reference drawn by the processor"
                                      : planesText(d.planes) + " of the picture drawn by the engine and of the "
                                                               "reference drawn by the processor") +
             (d.planes.size() == 1 ? " differs" : " differ") + " from the table alike: suspect the display path";
  } else if (apart.empty()) {
    d.line = head + "the picture drawn by the engine now gives the signature of the reference drawn by the processor, "
                    "which matches the table: no suspect";
  } else {
    d.planes = apart;
    d.line = head + planesText(apart) + verb(apart) +
             " from the reference drawn by the processor, which differs from the table too: no suspect";
  }
  say(d.line);
}

void diagnoseMemory() {
  // Has to run first because it refills memoryMap; it also overwrites the frame buffer with the
  // test patterns.
  mapMemoryFaults();
  const MemoryMap& m = memoryMap;
  std::vector<uint32_t> lines;
  for (uint32_t l = 0; l < 64; ++l)
    if ((m.failingLines >> l) & 1) lines.push_back(l);
  char where[80];
  std::snprintf(where, sizeof where, " from offset 0x%X to 0x%X", m.firstOffset, m.lastOffset);
  if (!m.errors)
    memoryDiagnosisLine = "vidcheck: memory: a pass over the whole memory found no wrong element: no suspect";
  else
    memoryDiagnosisLine = "vidcheck: memory: " + std::to_string(m.errors) +
                          (m.errors == 1 ? " wrong element" : " wrong elements") + where +
                          (lines.size() == 1 ? ", data line " : ", data lines ") + runs(lines, range) +
                          ": suspect the frame-buffer memory";
  say(memoryDiagnosisLine);
}

// Colour bits count from blue but the test's value counts from red, so the shift swaps the outer
// bytes: s = 0 (blue bit 0) looks at bit 16, s = 8 (green bit 0) at bit 8, and s = 23 (red bit 7)
// at bit 7.
void diagnoseLut() {
  LutDiagnosis& d = lutDiagnosis;
  d = LutDiagnosis{};
  d.made = true;
  // The test's value holds red in bits 0-7 and blue in bits 16-23.
  for (uint32_t s = 0; s < 24; ++s)
    if ((lutWrongBits >> ((2 - s / 8) * 8 + s % 8)) & 1) d.planes.push_back(s);
  d.line = "vidcheck: look-up table: " +
           (d.planes.empty() ? std::string("the palette read back wrong")
                             : "the palette reads back wrong in " + planesText(d.planes)) +
           ": suspect the display path";
  say(d.line);
}

// Also clears lutWrongBits, which diagnoseLut reads; memoryMap is left alone, since resetMemtest
// clears it.
void resetDiagnosis() {
  lutDiagnosis = LutDiagnosis{};
  lutWrongBits = 0;
  drawingDiagnosis = DrawingDiagnosis{};
  memoryDiagnosisLine.clear();
}
