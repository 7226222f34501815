// What a bench file describes: the simulated PC's buses, boards and faults.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/core/internal.h"

namespace bench {

struct BridgeConfig {
  int bus = 0, device = 0;
  uint16_t vendor = 0x1E7B, deviceId = 0x0001;
  int secondary = 0;
  std::optional<int> function1Secondary;
};

struct StuckBits {
  uint32_t offset = 0, mask = 0, value = 0;
  uint64_t afterMs = 0;  // board time at which the bits stick (0: from power-on)
};

// A fault of one unit of the drawing engine, from board time afterMs on.
// unit: "lines", "autolines", "trapezoids", "raster", "blits", "image-load",
// "image-dump"; kind: "stuck-bit" (bit `bit` of every pixel, or dump word,
// the unit writes reads `value`), "end-point-dropped" (closed lines lose
// their end point, spans their last pixel), "end-point-drawn" (open lines
// draw their end point, spans their right edge).
struct EngineFault {
  std::string unit, kind;
  int bit = 0, value = 0;
  uint64_t afterMs = 0;
};

// A PLL that locks as it should until board time afterMs, and never again.
struct PllLoss {
  std::string pll;
  uint64_t afterMs = 0;
};

struct BoardFaults {
  std::vector<StuckBits> fbStuck;
  int paletteStuckBit = -1;
  std::vector<std::string> pllNeverLocks;  // "pixel", "system", "video", "loop", "memory"
  bool noVsync = false;
  bool engineDropsLastPixel = false;
  std::vector<EngineFault> engineFaults;
  std::vector<PllLoss> pllLosesLock;
  bool vsyncNeverEnds = false;  // once set, the vertical-retrace status bit never clears
  // The DAC stalls every `crcStallEvery`th read of a CRC register by `crcStallUs`.
  uint32_t crcStallUs = 0, crcStallEvery = 1;
  // The DAC latches its CRC registers only at the end of every Nth frame.
  uint32_t crcLatchEvery = 1;
  // The memory controller stops refreshing at this board time, whatever the
  // refresh count says.
  std::optional<uint64_t> refreshStopsAfterMs;
};

struct BoardConfig {
  uint16_t deviceId = 0x0C41;
  uint8_t revision = 1;
  int bus = 0, device = 0;
  int memoryMb = 16;
  int aliasMb = 0;
  bool vga = true;
  bool memoryDecode = true;
  bool barsZero = false;          // project key bars = "zero": base registers left at 0
  int ramdacId = -1;              // -1: the board's usual external DAC
  int ramdacRevision = 0x20;
  std::string pins = "valid";
  std::string shadowBios;         // empty: "valid" for the VGA board, "none" otherwise
  std::map<int, int> pinsBytes;
  BoardFaults faults;
};

struct AudioFaults {
  bool codecNeverReady = false;
  bool inputSlotsNeverValid = false;
  bool spClockBad = false;
  int sampleRamBit = -1;
  int programRamBit = -1;  // project key program_ram_bit: that bit of the SP program memory reads 0
  bool identityMirrorWrong = false;
  bool spNeverStarts = false;
  bool midiNoInterrupt = false;
  bool dmaNeverCompletes = false;
  // Project keys. dma_fails_at_ms: from this board time on (ms since power-on)
  // no new DMA transfer completes (-1: never).
  int64_t dmaFailsAtMs = -1;
  bool codecStopsAnswering = false;  // no command taken once bring-up marks the output slots valid
  bool spNeverStops = false;         // SPCR's stop-at-frame bit never clears; the processor runs on
  int midiDataBit = -1;              // 0..7: that bit of every byte the MIDI port receives reads 0
  bool midiTransmitFull = false;     // the MIDI transmit-FIFO-full status bit is stuck at 1
  bool legacyGamePortDead = false;   // the legacy game port decode never answers at 0x200
  int dmaAddressBit = -1;            // 0..31: that bit of every bus address the DMA engine writes reads 1
};

struct AudioConfig {
  int bus = 0, device = 9;
  int irq = 11;
  std::optional<uint32_t> bar0, bar1;  // empty: placed by the bench ("auto")
  // No [audio.loopback] table: no cable (empty names). Both figures are
  // defined in analog_path.h.
  std::string loopbackFrom, loopbackTo;
  double noiseDbfs = -96.0, thdDb = -90.0;
  bool cdDrive = false;  // an [audio.cd] table: a drive plays into the CD input
  double cdLeftHz = 1500.0, cdRightHz = 3000.0, cdLevelDb = -3.0;
  std::string joystickAdapter = "loopback";
  int axisPercent = 100;
  bool midiExternalLoopback = true;
  AudioFaults faults;
};

struct FirmwareConfig {
  std::string bios32 = "valid";
  bool pciBios = true;
};

struct BenchConfig {
  std::string name;
  std::string source;              // file path, or empty for the built-in bench
  std::vector<int> mechanisms = {1, 2};
  std::vector<BridgeConfig> bridges;
  std::vector<BoardConfig> boards;
  std::optional<AudioConfig> audio;
  FirmwareConfig firmware;
  std::string consoleKeys;
};

// Parses a bench file. On error returns nothing and sets `error` to one line
// naming the file, the key and the reason.
std::optional<BenchConfig> parseBenchText(const std::string& text, const std::string& source, std::string& error);
std::optional<BenchConfig> loadBenchFile(const std::string& path, std::string& error);
// `text` as one line: control characters of echoed names and values are
// written as escapes ("\n", "\x1B"), so that nothing read from a file or
// the environment can move the cursor or forge a line on a terminal.
std::string oneLine(const std::string& text);
// The default bench, the same text as bench/files/default.toml.
BenchConfig defaultBench();
const char* defaultBenchText();

class Machine;
// Assembles the machine a bench file describes (build_machine.cpp), or none
// when two of its devices claim one range or the automatic placement runs
// out of room; `error` then names the bench file, the key of the device
// refused and the reason, naming the other claimant.
std::unique_ptr<Machine> buildMachine(const BenchConfig& config, std::string& error);
// For benches known to build (tests, benchmarks): a refusal throws
// std::runtime_error with the same line.
std::unique_ptr<Machine> buildMachine(const BenchConfig& config);

}  // namespace bench
