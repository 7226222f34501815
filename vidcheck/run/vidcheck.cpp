/*
 * Turns the command line into a board and a mode, runs the tests on them and prints the verdict.
 * vidcheckMain fills every board slot with defaults, lets parseCommandLine overwrite them, and
 * only then polls for devices and selects a board, whose mode validateMode checks and completes.
 * Calls that cannot be run leave through finish with status 1 or 255; a finished run returns the
 * failing test's code or 0. The count from parseCommandLine matters as much as the values, since
 * it shows whether every argument was understood.
 */
#include "vidcheck/run/vidcheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/command_line.h"
#include "platform/output_files.h"
#include "platform/platform.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/platform/mapping.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/run/recorder.h"
#include "vidcheck/run/reset.h"
#include "vidcheck/run/tests.h"

int16_t boardNumber = 0;
bool pllLockTest = false;
const char* baseName = "vidcheck";

// Indexed directly by the result of runTests, so the order must follow the Result codes in
// tests.cpp.
const char* const resultMessages[13] = {
    "PASS",
    "Checksum Video BIOS different from 0",
    "Memory test failed",
    "Graphic engine test failed when drawing closed lines",
    "Graphic engine test failed when drawing opened lines",
    "Graphic engine test failed when drawing closed autolines",
    "Graphic engine test failed when drawing opened autolines",
    "Graphic engine test failed when drawing trapezoids",
    "Raster test failed",
    "Blit test failed",
    "Idump/Iload test failed",
    "Look up table test failed",
    "PLL unlock error",
};

namespace {

// Prints a line that stops the run before its tests; the report gives it as
// the run's message.
[[gnu::format(printf, 1, 2)]] void printStopLine(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // A line longer than 255 characters is cut, and the console and the report then get the same
  // shortened text.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stdout);
  recordStopLine(line);
}

// The position in this table becomes resIndex, so reordering the rows changes what other users of
// that index see.
const struct {
  int32_t x, y;
} kResolutions[7] = {{640, 480}, {768, 576}, {800, 600}, {1024, 768}, {1152, 882}, {1280, 1024}, {1600, 1200}};

const char* kUsage =
    "CALLING PROCEDURE:  %s [-n] [-d] [-p] [-h] [xRes pw [vRefresh]] >logfile\n\n"
    "    -n switch on the second board to execute the test\n"
    "    -d run user interface with step by step diagnostic\n"
    "    -p make RAMDAC PLL lock test\n"
    "    -h display this help screen\n"
    "    \"xRes\" is the X resolution:\n"
    "        640, 768, 800, 1024, 1152, 1280 or 1600.\n"
    "    \"pw\" is the pixel width:\n"
    "        8, 15, 16, 24 or 32.\n"
    "    \"vRefresh\" is the disired vertical refresh rate:\n"
    "        Between 40 and 400 Hz (default 72 Hz).\n\n"
    "    No parameter will force the VGA.\n\n"
    "    Maximum X resolution to use:\n\n"
    "       FB size     pw      xRes\n"
    "     -----------------------------\n"
    "         2MB     15 & 16   1152\n"
    "         2MB     24 & 32    800\n"
    "         4MB       24      1280\n"
    "         4MB       32      1152\n"
    "         8MB       32      1280\n";

// The program's own name: the first word behind its last path separator
// (a backslash as on DOS, or a slash).
const char* nameOf(const char* argv0) {
  const char* name = argv0 ? argv0 : "vidcheck";
  // "C:\BIN\VID.EXE" gives "VID.EXE". The result points into argv[0] and is not a copy, so
  // baseName relies on that string staying alive.
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

[[noreturn]] void finish(int status) {
  recordExit(status);
  std::fflush(stdout);
  std::exit(status);
}

// Only the listed sizes have limits; with 2 MB, 1024 at 24 bits is refused while 800 at 32 bits
// passes, and 8 bits is never refused. From 8 MB up, the chip decides whether 32 bits stops at
// 1280.
bool tooLargeForMemory(const BoardConfig& b) {
  const uint32_t size = boardConfigs[sysInfo.currentIndex].fbSize;
  const int32_t x = static_cast<int32_t>(b.xRes);
  const uint32_t pw = b.pw;
  if (size == 2 * MB) return ((pw == 15 || pw == 16) && x > 1152) || ((pw == 24 || pw == 32) && x > 800);
  if (size == 4 * MB) return (pw == 24 && x > 1280) || (pw == 32 && x > 1152);
  if (size >= 8 * MB) {
    return pw == 32 && x > 1280 && genFacts(b.chipId).limit32At1280;
  }
  return false;
}

}  // namespace

void printUsage() { std::printf(kUsage, plat::printable(baseName).c_str()); }

bool answerStandardOption(int argc, char** argv) {
  // Set before the option is answered because printUsage prints baseName.
  baseName = nameOf(argc > 0 ? argv[0] : nullptr);
  return plat::answerStandardOption(argc, argv, "vidcheck", kRevision, printUsage);
}

// Returns how many arguments were understood. The caller compares this with argc, so a new option
// must raise count or its use will end in the usage text.
uint8_t parseCommandLine(int argc, char** argv) {
  uint8_t count = 0;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      char option = arg[1];
      // Only the first letter after the dash selects the option, in either case, so "-P" and "-p"
      // are the same.
      switch (option >= 'A' && option <= 'Z' ? option - 'A' + 'a' : option) {
        case 'n':
          boardNumber = static_cast<int16_t>(arg[2] - '0');
          std::printf("test orb #%d\n", boardNumber);
          ++count;
          break;
        case 'p':
          pllLockTest = true;
          ++count;
          break;
        case 'h':
          printUsage();
          finish(0);
        default:
          std::printf("option -%s unknown\n", plat::printable(std::string(1, option)).c_str());
      }
      continue;
    }
    if (positional >= 3) {
      std::printf("invalid parmater (%s)\n", plat::printable(arg).c_str());
      ++positional;
      continue;
    }
    short value = 0;
    int fields = std::sscanf(arg, "%hd", &value);
    // Text such as "abc" converts no field: it adds nothing to count, yet still takes its position
    // and stores 0 there.
    if (fields > 0) count = static_cast<uint8_t>(count + fields);
    // The board is not chosen until after parsing, so the value goes into every slot and whichever
    // board is selected already holds it.
    if (positional == 0)
      for (int s = 0; s < MAX_BOARDS; ++s) boardConfigs[s].xRes = static_cast<uint32_t>(static_cast<int32_t>(value));
    else if (positional == 1)
      for (int s = 0; s < MAX_BOARDS; ++s) boardConfigs[s].pw = static_cast<uint16_t>(value);
    else
      vRefresh = static_cast<uint16_t>(value);
    ++positional;
  }
  return count;
}

// Returns 1 for a mode that cannot be run. A known xRes also sets yRes and resIndex, which makes
// this more than a check. All three values are examined before returning, so one call can print
// several complaints.
int validateMode() {
  BoardConfig& b = *currentBoard;
  int bad = 0;
  bool found = false;
  for (int i = 0; i < 7; ++i)
    if (static_cast<int32_t>(b.xRes) == kResolutions[i].x) {
      b.yRes = static_cast<uint32_t>(kResolutions[i].y);
      resIndex = static_cast<uint8_t>(i);
      found = true;
    }
  if (!found) {
    printStopLine("X resolution (%d) not supported !\n", static_cast<int>(b.xRes));
    bad = 1;
  }
  if (b.pw != 8 && b.pw != 15 && b.pw != 16 && b.pw != 24 && b.pw != 32) {
    printStopLine("Pixel width (%d) not supported !\n", static_cast<int>(b.pw));
    bad = 1;
  }
  if (vRefresh < 40 || vRefresh > 400) {
    printStopLine("Vertical refresh rate (%d Hz) not supported !\n", vRefresh);
    bad = 1;
  }
  if (bad) return 1;
  // A mode too big for the memory is refused without a line of its own; the usage text that the
  // caller prints holds the table of limits.
  return tooLargeForMemory(b) ? 1 : 0;
}

int vidcheckMain(int argc, char** argv) {
  if (!allocBoardTable()) {
    printStopLine("Problem with the instruction MALLOC !\n");
    finish(1);
  }
  // These defaults must come before parseCommandLine, which overwrites only the values given: "-p
  // 640" keeps 8 bits and the default refresh.
  for (int s = 0; s < MAX_BOARDS; ++s) {
    boardConfigs[s].xRes = 640;
    boardConfigs[s].yRes = 480;
    boardConfigs[s].pw = 8;
  }
  resIndex = 0;
  vRefresh = DEFAULT_V_REFRESH;
  baseName = nameOf(argc > 0 ? argv[0] : nullptr);
  std::printf("\nORB graphics board test (%s platform)\n", plat::ops && plat::ops->name ? plat::ops->name : "no");
  std::printf("%s: Revision %s\n\n", baseName, kRevision);

  uint8_t count = parseCommandLine(argc, argv);
  initMapping();
  pollDevices();
  // The bus sits above the low eight bits and the device in them, so 0x0103 is reported as bus 1,
  // device 3. A negative value means no such board.
  if (boardAtZero >= 0) {
    // On real hardware the tests would overwrite the PC's live low memory.
    printStopLine("Error: the board at bus %d, device %d has a window at address 0, it can not be tested \n",
                boardAtZero >> 8, boardAtZero & 0xFF);
    finish(1);
  }
  if (boardConfigs[0].boardType == 0) {
    printStopLine("Error: Old ORB board not supported or no board detected \n");
    finish(1);
  }
  if (boardNumber >= 1) {
    if (boardNumber > sysInfo.numBoards) {
      printStopLine("Error: Only %ld board has been detected! \n", static_cast<long>(sysInfo.numBoards));
      finish(1);
    }
    // Boards are numbered from 1 on the command line and from 0 here, so "-n2" selects index 1.
    switchOrb(boardNumber - 1);
  } else {
    switchOrb(sysInfo.vgaBoardIndex);
  }
  // When the counts differ, validateMode is not called at all, so no complaint about the mode is
  // printed and yRes keeps its default.
  bool bad = count + 1 != argc || validateMode() == 1;
  loadModeTiming();
  calculCrtcParam();
  BoardConfig& b = *currentBoard;
  // Copied now because the closing lines are printed after another board may have been selected
  // and VGA set; they must show the mode that was tested.
  const uint32_t xRes = b.xRes, yRes = b.yRes, pw = b.pw;
  const uint16_t refresh = vRefresh;
  // Fewer than two arguments never start the tests: "640" alone is understood, but argc is 2, so
  // the board is named and the usage shown.
  if (bad || argc <= 2) {
    setVga();
    std::printf("BOARD %s found with %ld MBytes\n", b.name, static_cast<long>(b.fbSize >> 20));
    printUsage();
    finish(255);
  }
  recordMode(xRes, yRes, pw, refresh);
  int result = runTests();
  // The VGA board has to be current again before setVga acts. An index of 255 skips both steps.
  if (sysInfo.vgaBoardIndex != 255 && sysInfo.vgaBoardIndex != sysInfo.currentIndex) switchOrb(sysInfo.vgaBoardIndex);
  if (sysInfo.vgaBoardIndex != 255) setVga();
  std::printf("%ldx%ldx%ld @%ld Hz\n", static_cast<long>(xRes), static_cast<long>(yRes), static_cast<long>(pw),
              static_cast<long>(refresh));
  std::printf("%s\n", resultMessages[result]);
  recordExit(result);
  return result;
}
