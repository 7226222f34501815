// What a bench file says of one ORB board: its chip, address, memory, DAC,
// video BIOS and faults. The faults are the records of the board's parts,
// each declaring its own keys; one table ([board.faults]) holds them all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bench/core/fault_keys.h"
#include "bench/devices/orb/display.h"
#include "bench/devices/orb/drawing_engine_faults.h"
#include "bench/devices/orb/frame_buffer.h"
#include "bench/devices/orb/orb_plls.h"
#include "bench/devices/ramdac.h"

namespace bench {

// Faults of the board itself: how its DAC's registers answer on the board's
// bus, and the memory controller's refresh.
struct OrbBoardFaults {
  // The DAC stalls every `crcStallEvery`th read of a CRC register by `crcStallUs`.
  uint32_t crcStallUs = 0, crcStallEvery = 1;
  // The memory controller stops refreshing at this board time, whatever the
  // refresh count says.
  std::optional<uint64_t> refreshStopsAfterMs;
  static std::span<const FaultKey<OrbBoardFaults>> faultKeys();
};

using BoardFaults = FaultRecord<FrameBufferFaults, RamdacFaults, PllFaults, DisplayFaults, DrawingEngineFaults,
                                OrbBoardFaults>;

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

}  // namespace bench
