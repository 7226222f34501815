// vidcheck's command line on any words, and the mode check that follows it,
// for a board of any chip and memory size.
//
// Input: one byte choosing the chip, one choosing the memory size, then the
// arguments separated by NUL bytes. Option -h ends the process by design, so
// it is turned into an unknown option here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/run/reset.h"
#include "vidcheck/run/vidcheck.h"

namespace {
constexpr uint32_t kSizes[] = {0, 2 * MB, 3 * MB, 4 * MB, 8 * MB, 16 * MB, 32 * MB};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<std::string> words = {"vidcheck"};
  std::string word;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] != 0) {
      word += static_cast<char>(data[i]);
      continue;
    }
    words.push_back(word);
    word.clear();
  }
  words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) {
    if (w.size() > 1 && w[0] == '-' && (w[1] == 'h' || w[1] == 'H')) w[1] = 'x';
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);

  resetVidcheck();
  if (!allocBoardTable()) return 0;
  for (int s = 0; s < MAX_BOARDS; ++s) {
    boardConfigs[s].xRes = 640;
    boardConfigs[s].yRes = 480;
    boardConfigs[s].pw = 8;
  }
  boardConfigs[0].chipId = chipRows()[data[0] % chipRows().size()].id;
  boardConfigs[0].fbSize = kSizes[data[1] % std::size(kSizes)];
  currentBoard = &boardConfigs[0];
  const int argc = static_cast<int>(words.size());
  const uint8_t count = parseCommandLine(argc, argv.data());
  if (count + 1 == argc) validateMode();
  printUsage();
  resetVidcheck();
  return 0;
}
