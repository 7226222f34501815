// Time to read and parse sndcheck's initialisation file, by its number of
// lines, for three layouts: ordinary test sections with their keys, the
// layout that costs most per line (commented-out section headers, which open a
// record each but end no section, so every record searches the rest of the
// file for its keys), and one line of that many 100-character pieces (a line
// the reader cuts is searched whole for each key). Parsing is linear when 10
// times the lines take about 10 times as long; the goal is 10,000 lines well
// under a tenth of a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/run_settings.h"

namespace {

std::string sectionsWithKeys(int lines) {
  std::string text = "[General]\nEXIT_ON_FAILURE=0\n";
  const std::string section =
      "[CD Loopback Test]\nRUN=0\nFFT_LEFT_FREQ=1500\nFFT_RIGHT_FREQ=3000\nFFT_LEFT_FREQ_MARGIN=30\n"
      "FFT_RIGHT_FREQ_MARGIN=30\nFFT_LEFT_LEVEL_TARGET=-3\nFFT_RIGHT_LEVEL_TARGET=-3\nINPUT=CD\nINPUT_VOLUME=8\n";
  while (lines > 0) {
    text += section;
    lines -= 10;
  }
  return text;
}

std::string commentedHeaders(int lines) {
  std::string text = "[General]\n";
  for (int i = 0; i < lines; ++i) text += ";[Joystick Test]\n";
  return text + "RUN=0\n";
}

// The whole parseIniFile: the file read from disk, then parsed.
void parseFile(benchmark::State& state, std::string (*layout)(int)) {
  char dir[] = "/tmp/ini-benchmark-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string text = layout(static_cast<int>(state.range(0)));
  std::FILE* f = std::fopen("bench.ini", "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  char program[] = "sndcheck", name[] = "bench.ini";
  char* argv[] = {program, name};
  for (auto _ : state) {
    resetSndcheck();
    if (parseIniFile(2, argv) != 0) state.SkipWithError("the file was refused");
  }
  resetSndcheck();
  std::remove("bench.ini");
  if (chdir("/") != 0 || rmdir(dir) != 0) state.SkipWithError("scratch folder left behind");
  state.counters["lines"] = static_cast<double>(state.range(0));
}

// Sections whose keys all come after one long line of the [General] section.
std::string oneLongLine(int pieces) {
  return "[General]\n" + std::string(static_cast<size_t>(pieces) * 99, 'x') + "\n" + sectionsWithKeys(10).substr(10);
}

void BM_SectionsWithKeys(benchmark::State& state) { parseFile(state, sectionsWithKeys); }
void BM_OneLongLine(benchmark::State& state) { parseFile(state, oneLongLine); }
void BM_CommentedHeaders(benchmark::State& state) { parseFile(state, commentedHeaders); }

BENCHMARK(BM_SectionsWithKeys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommentedHeaders)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLongLine)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
