// Developer tool: on a bench board and mode, draws vidcheck's drawing-test
// pictures one at a time, prints the signature captured beside the one the
// table expects (with the 24 captures), and writes the displayed frame as a
// PNG, so that a mismatch can be chased.
//
//   signature_check [--bench FILE] [--png DIR] xRes pw [TEST...]
//
// TEST: closed-lines, opened-lines, closed-autolines, opened-autolines,
// trapezoids, raster, blit, image (default: all eight). Status 0 when every
// signature matched, 1 when one did not, 2 on bad arguments or set-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/snapshot.h"
#include "bench/devices/orb/orb_board.h"
#include "bench/devices/orb/scanout.h"
#include "platform/bench/bench_provider.h"
#include "platform/output_files.h"
#include "vidcheck/board/board.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/patterns.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/platform/timing.h"
#include "vidcheck/run/reset.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

namespace {

struct DrawingTest {
  const char* name;
  void (*draw)();
  uint32_t column;
};

const DrawingTest kTests[] = {
    {"closed-lines", [] { drawLinesPattern(2); }, 0},
    {"opened-lines", [] { drawLinesPattern(0); }, 1},
    {"closed-autolines", [] { drawLinesPattern(3); }, 0},
    {"opened-autolines", [] { drawLinesPattern(1); }, 1},
    {"trapezoids", drawTrapezoidsPattern, 2},
    {"raster", drawRasterPattern, 3},
    {"blit", drawBlitPattern, 4},
    {"image", drawImagePattern, 4},
};

int usage() {
  std::fprintf(stderr, "usage: signature_check [--bench FILE] [--png DIR] xRes pw [TEST...]\nTEST:");
  for (const DrawingTest& t : kTests) std::fprintf(stderr, " %s", t.name);
  std::fprintf(stderr, "\n");
  return 2;
}

uint32_t widthIndex(uint32_t pw) { return pw == 15 ? 1 : pw == 16 ? 2 : pw == 24 ? 3 : pw == 32 ? 4 : 0; }

bench::OrbBoard& benchBoard() {
  return dynamic_cast<bench::OrbBoard&>(*plat::benchMachine().pci.find(currentBoard->pciBus, currentBoard->pciDevice, 0));
}

// The displayed frame as a PNG; false with the reason when it could not be
// written (never over the bench file, never into a pipe or a device).
bool writeFrame(const std::string& path, std::string& reason) {
  bench::OrbBoard& board = benchBoard();
  const bench::DisplayMode& mode = board.display().mode();
  if (mode.kind != bench::DisplayMode::kGraphics) {
    reason = "the board shows no graphics mode";
    return false;
  }
  if (const plat::RunFile* clash = plat::runFileAt(path)) {
    reason = "it is the " + clash->key;
    return false;
  }
  std::FILE* file = plat::openOutput(path, false, reason);
  if (!file) return false;
  const bench::Scanout scan(mode, board.frameBuffer(), board.dac());
  std::vector<uint32_t> line(mode.width);
  uint32_t at = ~0u;
  return bench::writePng(
      file, mode.width, mode.height,
      [&](uint32_t x, uint32_t y) {
        if (y != at) scan.line(at = y, line.data());
        return line[x];
      },
      reason);
}

// Draws one test's picture and compares its signature; true when it matched.
bool check(const DrawingTest& t, const std::string& pngFolder) {
  t.draw();
  // As the test does: a millisecond, then the engine idle.
  delayMs(1);
  waitEngineIdle();
  uint32_t captures[24], sum = 0;
  for (uint32_t i = 0; i < 24; ++i) sum += captures[i] = getViewpointCrc(i);
  const uint32_t expected = expectedCrc[resIndex][widthIndex(currentBoard->pw)][t.column];
  std::printf("%ux%ux%u %-17s captured 0x%05X expected 0x%05X %s\n", currentBoard->xRes, currentBoard->yRes,
              currentBoard->pw, t.name, sum, expected, sum == expected ? "match" : "MISMATCH");
  for (uint32_t i = 0; i < 24; ++i) std::printf("%s%04X%s", i % 8 ? " " : "   ", captures[i], i % 8 == 7 ? "\n" : "");
  if (!pngFolder.empty()) {
    char name[64];
    std::snprintf(name, sizeof name, "/%ux%u-%s.png", currentBoard->xRes, currentBoard->pw, t.name);
    std::string reason;
    if (writeFrame(pngFolder + name, reason)) std::printf("   frame: %s%s\n", plat::printable(pngFolder).c_str(), name);
    else
      std::fprintf(stderr, "signature_check: cannot write '%s%s': %s\n", plat::printable(pngFolder).c_str(), name,
                   reason.c_str());
  }
  return sum == expected;
}

}  // namespace

int main(int argc, char** argv) {
  plat::openStandardStreams();
  std::string benchFile, pngFolder;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--bench") && i + 1 < argc) benchFile = argv[++i];
    else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) pngFolder = argv[++i];
    else if (argv[i][0] == '-') return usage();
    else words.push_back(argv[i]);
  }
  if (words.size() < 2) return usage();
  std::vector<const DrawingTest*> chosen;
  for (size_t i = 2; i < words.size(); ++i) {
    const DrawingTest* found = nullptr;
    for (const DrawingTest& t : kTests)
      if (words[i] == t.name) found = &t;
    if (!found) return usage();
    chosen.push_back(found);
  }
  if (chosen.empty())
    for (const DrawingTest& t : kTests) chosen.push_back(&t);

  if (!benchFile.empty()) plat::addRunFile("bench file", benchFile, false);
  std::string error;
  auto config = benchFile.empty() ? std::optional<bench::BenchConfig>(bench::defaultBench())
                                  : bench::loadBenchFile(benchFile, error);
  if (!config) {
    std::fprintf(stderr, "signature_check: bench file %s\n", error.c_str());
    return 2;
  }
  plat::benchInstall(bench::buildMachine(*config));
  resetVidcheck();
  if (!allocBoardTable()) return 2;
  for (int s = 0; s < MAX_BOARDS; ++s) {
    boardConfigs[s].xRes = static_cast<uint32_t>(std::atoi(words[0].c_str()));
    boardConfigs[s].pw = static_cast<uint32_t>(std::atoi(words[1].c_str()));
  }
  initMapping();
  pollDevices();
  if (boardConfigs[0].boardType == 0) {
    std::fprintf(stderr, "signature_check: no board on the bench\n");
    return 2;
  }
  switchOrb(sysInfo.vgaBoardIndex != 255 ? sysInfo.vgaBoardIndex : 0);
  if (validateMode()) {
    std::fprintf(stderr, "signature_check: the board does not accept %s x %s\n", words[0].c_str(), words[1].c_str());
    return 2;
  }
  loadModeTiming();
  calculCrtcParam();
  prepareTests();
  bool all = true;
  for (const DrawingTest* t : chosen) all = check(*t, pngFolder) && all;
  return all ? 0 : 1;
}
