// Assembles the simulated PC a bench file describes, and does what the system
// firmware does at boot: places the base registers, picks the board that
// drives VGA and shadows its video BIOS.
#include <algorithm>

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

constexpr uint32_t kMmioStart = 0xD0000000;

uint32_t alignUp(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

std::string boardSummary(const OrbBoard& b) {
  std::string s = b.chip().familyName;
  if (*b.chip().busForm) s += std::string(" ") + b.chip().busForm;
  return s + " " + std::to_string(b.config().memoryMb) + " MB";
}

void addBridges(Machine& m, const BenchConfig& c) {
  for (const BridgeConfig& b : c.bridges) {
    bool multi = b.function1Secondary.has_value();
    m.pci.attach(b.bus, b.device, 0, m.add<PciBridge>(b.vendor, b.deviceId, b.bus, b.secondary, multi));
    if (multi) m.pci.attach(b.bus, b.device, 1, m.add<PciBridge>(b.vendor, b.deviceId, b.bus, *b.function1Secondary, true));
  }
}

void shadowVideoBios(LowMemory& low, const OrbBoard& board, const std::string& kind) {
  std::vector<uint8_t> image = board.rom();
  image.resize(std::min<size_t>(std::max<uint32_t>(declaredLength(image), 0x8000), 0x20000));
  if (kind == "bad-checksum") image[5] = static_cast<uint8_t>(image[5] + 1);
  low.load(0xC0000, image);
}

// The audio accelerator, its interrupt pin wired to the controller input the
// bench file names (0: not routed; 2 is the cascade input), and its windows
// placed from 0xFE000000 up, the larger first, unless the file gives them.
void addAudio(Machine& m, Pic8259Pair& pic, const AudioConfig& a) {
  std::function<void(bool)> line;
  if (a.irq != 0 && a.irq != 2) line = [&pic, irq = a.irq](bool level) { pic.setLine(irq, level); };
  auto* audio = m.add<AudioAccelerator>(m, a, std::move(line));
  m.pci.attach(a.bus, a.device, 0, audio);
  constexpr uint32_t kAudioWindows = 0xFE000000;
  audio->placeBars(a.bar0.value_or(kAudioWindows + AudioAccelerator::kBa1Size), a.bar1.value_or(kAudioWindows));
}

}  // namespace

std::unique_ptr<Machine> buildMachine(const BenchConfig& c) {
  auto m = std::make_unique<Machine>(c);
  auto* low = m->add<LowMemory>(*m);
  auto has = [&](int mech) { return std::find(c.mechanisms.begin(), c.mechanisms.end(), mech) != c.mechanisms.end(); };
  m->add<PciHost>(*m, has(1), has(2));
  auto* pit = m->add<Pit8254>(*m);
  m->add<SystemControlB>(*m, *pit);
  auto* pic = m->add<Pic8259Pair>(*m);
  m->add<SystemFirmware>(*m, *low);
  addBridges(*m, c);

  std::vector<std::string> parts;
  uint32_t cursor = kMmioStart;
  OrbBoard* vgaBoard = nullptr;
  for (const BoardConfig& bc : c.boards) {
    auto* board = m->add<OrbBoard>(*m, bc);
    m->pci.attach(bc.bus, bc.device, 0, board);
    uint32_t fb = 0, ctrl = 0, iload = 0;
    if (!bc.barsZero) {
      fb = cursor = alignUp(cursor, board->layout().fbAperture);
      cursor += board->layout().fbAperture;
      iload = cursor = alignUp(cursor, 0x800000);
      cursor += board->layout().hasIload ? 0x800000 : 0;
      ctrl = cursor;
      cursor += 0x4000;
    }
    board->placeBars(ctrl, fb, iload);
    if (bc.vga && !vgaBoard) {
      vgaBoard = board;
      board->driveVga();
      m->interruptServices[0x10] = [board](uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
        return board->videoBiosCall(ax, bx, cx, dx);
      };
    }
    std::string shadow = bc.shadowBios.empty() ? (board == vgaBoard ? "valid" : "none") : bc.shadowBios;
    if (shadow != "none") shadowVideoBios(*low, *board, shadow);
    parts.push_back(boardSummary(*board));
  }
  if (c.audio) {
    const AudioConfig& a = *c.audio;
    addAudio(*m, *pic, a);
    parts.push_back(a.loopbackFrom.empty() || a.loopbackTo.empty()
                        ? "audio accelerator without a loopback cable"
                        : "audio accelerator with " + a.loopbackFrom + " to " + a.loopbackTo + " cable");
  }
  for (size_t i = 0; i < parts.size(); ++i) m->summary += (i ? ", " : "") + parts[i];
  if (parts.empty()) m->summary = "no boards";
  return m;
}

}  // namespace bench
