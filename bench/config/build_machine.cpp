// Assembles the simulated PC a bench file describes, and does what the system
// firmware does at boot: places the base registers, picks the board that
// drives VGA and shadows its video BIOS.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/audio/audio_accelerator.h"
#include "bench/devices/low_memory.h"
#include "bench/devices/orb/orb_board.h"
#include "bench/devices/orb/video_bios.h"
#include "bench/devices/pci_bridge.h"
#include "bench/devices/pci_host.h"
#include "bench/devices/pic8259.h"
#include "bench/devices/pit8254.h"
#include "bench/devices/system_firmware.h"

namespace bench {

namespace {

// Held in 64 bits, like the cursor that starts here, so that a placement running past 4 GB shows
// as a larger number and does not wrap.
constexpr uint64_t kMmioStart = 0xD0000000;
constexpr uint64_t kFourGigabytes = 1ull << 32;
constexpr uint32_t kAudioWindows = 0xFE000000;

// Works only when a is a power of two: 0xD0804000 aligned to 0x800000 gives 0xD1000000.
uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// An empty busForm is left out, so that no double space appears.
std::string boardSummary(const OrbBoard& b) {
  std::string s = b.chip().familyName;
  if (*b.chip().busForm) s += std::string(" ") + b.chip().busForm;
  return s + " " + std::to_string(b.config().memoryMb) + " MB";
}

// Both functions of a two-function bridge are attached under the same key, so a refusal of either
// names the one file entry.
void addBridges(Machine& m, const BenchConfig& c) {
  for (size_t i = 0; i < c.bridges.size(); ++i) {
    const BridgeConfig& b = c.bridges[i];
    const std::string key = "pci.bridge[" + std::to_string(i) + "]";
    const bool multi = b.function1Secondary.has_value();
    m.attach<PciBridge>(key, b.vendor, b.deviceId, b.bus, b.device, 0, b.secondary, multi);
    if (multi) m.attach<PciBridge>(key, b.vendor, b.deviceId, b.bus, b.device, 1, *b.function1Secondary, true);
  }
}

void shadowVideoBios(LowMemory& low, const OrbBoard& board, const std::string& kind) {
  const std::vector<uint8_t>& rom = board.rom();
  // Kept between 32 KB and 128 KB, so the copy at 0xC0000 ends at 0xDFFFF at the latest; a
  // declared 0x6000 becomes 0x8000.
  const size_t length = std::min<size_t>(std::max<uint32_t>(declaredLength(rom), 0x8000), 0x20000);
  // Only what is copied (a ROM can be four times that); a short ROM is padded with 0.
  std::vector<uint8_t> image(rom.begin(), rom.begin() + static_cast<std::ptrdiff_t>(std::min(length, rom.size())));
  image.resize(length);
  // One more in a single byte shifts the sum of the image by one. Only the copy is changed, not
  // the board's ROM.
  if (kind == "bad-checksum") image[5] = static_cast<uint8_t>(image[5] + 1);
  low.load(0xC0000, image);
}

// The boards' windows, placed from kMmioStart up as the firmware does: the
// frame buffer aligned to its size, the image-load window, the registers.
// Returns false when they do not fit below 4 GB.
bool placeBoard(OrbBoard& board, uint64_t& cursor) {
  const OrbLayout& l = board.layout();
  // From 0xD0000000 with a 16 MB aperture and an image-load window, fb is 0xD0000000, iload
  // 0xD1000000 and ctrl 0xD1800000. The cursor moves to 0xD1804000, so the next such board starts
  // at 0xD2000000.
  const uint64_t fb = alignUp(cursor, l.fbAperture);
  const uint64_t iload = alignUp(fb + l.fbAperture, 0x800000);
  const uint64_t ctrl = iload + (l.hasIload ? 0x800000 : 0);
  cursor = ctrl + 0x4000;
  // Tested before the casts below, which would cut a larger address down to 32 bits.
  if (cursor > kFourGigabytes) return false;
  board.placeBars(static_cast<uint32_t>(ctrl), static_cast<uint32_t>(fb), static_cast<uint32_t>(iload));
  return true;
}

struct Failure {
  std::string key, reason;
};

}  // namespace

// Fixed devices and bridges are attached first, then boards in file order, then audio. On refusal
// the partly built machine is destroyed with m.
std::unique_ptr<Machine> buildMachine(const BenchConfig& c, std::string& error) {
  auto m = std::make_unique<Machine>();
  m->consoleKeys = c.consoleKeys;
  auto* low = m->attach<LowMemory>("low memory");
  auto has = [&](int mech) { return std::find(c.mechanisms.begin(), c.mechanisms.end(), mech) != c.mechanisms.end(); };
  m->attach<PciHost>("host bridge", *m, has(1), has(2));
  auto* pit = m->attach<Pit8254>("interval timer", *m);
  m->attach<SystemControlB>("system control port", *m, *pit);
  m->attach<Pic8259Pair>("interrupt controllers", *m);
  m->attach<SystemFirmware>("firmware", *m, *low, c.firmware);
  addBridges(*m, c);

  std::vector<std::string> parts;
  std::optional<Failure> failure;
  uint64_t cursor = kMmioStart;
  OrbBoard* vgaBoard = nullptr;
  for (size_t i = 0; i < c.boards.size() && !failure; ++i) {
    const BoardConfig& bc = c.boards[i];
    const std::string key = "board[" + std::to_string(i) + "]";
    auto board = std::make_unique<OrbBoard>(*m, bc);
    // A board with barsZero is not placed and leaves the cursor where it was.
    if (!bc.barsZero && !placeBoard(*board, cursor)) {
      failure = Failure{key, "no room for its windows below 4 GB"};
      break;
    }
    if (bc.vga && !vgaBoard) {
      // Moving the unique_ptr into attach does not move the board itself, so this pointer can be
      // compared with b below.
      vgaBoard = board.get();
      board->driveVga();
    }
    OrbBoard* b = m->attach(std::move(board), key);
    std::string shadow = bc.shadowBios.empty() ? (b == vgaBoard ? "valid" : "none") : bc.shadowBios;
    if (shadow != "none") shadowVideoBios(*low, *b, shadow);
    parts.push_back(boardSummary(*b));
  }
  if (c.audio && !failure) {
    // The audio windows sit from kAudioWindows up, the larger first, unless
    // the file places them.
    const AudioConfig& a = *c.audio;
    auto audio = std::make_unique<AudioAccelerator>(*m, a);
    // bar1 takes the bottom of the area and bar0 follows directly after its kBa1Size bytes. Only
    // an empty optional is replaced.
    audio->placeBars(a.bar0.value_or(kAudioWindows + AudioAccelerator::kBa1Size), a.bar1.value_or(kAudioWindows));
    m->attach(std::move(audio), "audio");
    parts.push_back(a.loopbackFrom.empty() || a.loopbackTo.empty()
                        ? "audio accelerator without a loopback cable"
                        : "audio accelerator with " + a.loopbackFrom + " to " + a.loopbackTo + " cable");
  }
  // Conflicts met while attaching are collected by the machine and looked at once here; a
  // placement failure found earlier takes precedence.
  if (!failure && !m->buildError().reason.empty()) failure = Failure{m->buildError().owner, m->buildError().reason};
  if (failure) {
    // Same form as the errors of parseBenchText, so both stages read alike.
    error = (c.source.empty() ? "default bench" : c.source) + ": key '" + failure->key + "': " + failure->reason;
    return nullptr;
  }
  for (size_t i = 0; i < parts.size(); ++i) m->summary += (i ? ", " : "") + parts[i];
  if (parts.empty()) m->summary = "no boards";
  return m;
}

std::unique_ptr<Machine> buildMachine(const BenchConfig& config) {
  std::string error;
  auto m = buildMachine(config, error);
  if (!m) throw std::runtime_error(error);
  return m;
}

}  // namespace bench
