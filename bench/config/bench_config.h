// What a bench file describes: the simulated PC's buses, boards and faults.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/core/fault_keys.h"
#include "bench/core/internal.h"
#include "bench/core/one_line.h"
#include "bench/devices/audio/audio_config.h"
#include "bench/devices/orb/orb_config.h"
#include "bench/devices/system_firmware.h"

namespace bench {

struct BridgeConfig {
  int bus = 0, device = 0;
  uint16_t vendor = 0x1E7B, deviceId = 0x0001;
  int secondary = 0;
  std::optional<int> function1Secondary;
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

// The fault tables of a bench file and the keys their devices declare, as
// the documents show them.
struct FaultTable {
  std::string name;   // "board.faults"
  std::string owner;  // the header of the table it belongs to: "[[board]]"
  std::vector<FaultKeyDoc> keys;
};
std::vector<FaultTable> faultTables();

// Parses a bench file. On error returns nothing and sets `error` to one line
// naming the file, the key and the reason.
std::optional<BenchConfig> parseBenchText(const std::string& text, const std::string& source, std::string& error);
std::optional<BenchConfig> loadBenchFile(const std::string& path, std::string& error);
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
