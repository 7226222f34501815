// The bench's machine behind the virtual PC's PCI devices. One machine per
// emulator process, built from the bench file as the bench builds it; the
// emulator's devices reach its functions' configuration space, their
// windows and ports at the addresses the guest's firmware gave them, and
// carry the models' bus-master writes and interrupt pins out.
#include "kernel-loop/shim/bench_shim.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/audio/audio_accelerator.h"
#include "bench/devices/orb/orb_board.h"

namespace {

// OPTION bit 30: the expansion ROM answers. Boards that boot a PC from their
// video BIOS have it strapped on at power-on, so that the firmware finds it.
constexpr uint32_t kOptionRomEnable = 1u << 30;

struct Shimmed {
  bench::PciFunction* fn = nullptr;
  bench::AudioAccelerator* audio = nullptr;
  bench::OrbBoard* board = nullptr;
  DiagShimFunction info{};
  int input = -1;  // interrupt controller input the pin drives, -1: none
  // The board's shadowed video BIOS is to read with a bad checksum. The
  // virtual PC's firmware shadows the ROM as it reads it, so the ROM's own
  // byte 5 reads one higher, as the bench's shadow does.
  bool badShadow = false;
};

// Memory a bus master may write outside the devices' windows: the guest's
// RAM, reached through the virtual PC's DMA path instead of the bench's.
class DmaPath final : public bench::MemTarget {
 public:
  DiagShimDmaWrite write = nullptr;
  void* opaque = nullptr;
  uint32_t memRead(int, uint32_t, int) override { return 0xFFFFFFFF; }
  void memWrite(int tag, uint32_t offset, int width, uint32_t value) override {
    if (!write) return;
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    write(opaque, uint64_t{bases[tag]} + offset, bytes, static_cast<unsigned>(width));
  }
  static constexpr uint32_t bases[2] = {0x00000000, 0x00100000};
};

struct Shim {
  std::unique_ptr<bench::Machine> machine;
  std::vector<Shimmed> functions;
  DmaPath dma;
  bench::MemRegion dmaLow, dmaHigh;
};

Shim* g = nullptr;

uint32_t probe(bench::PciFunction& fn, uint8_t reg, uint32_t ones) {
  const uint32_t was = fn.cfgRead(reg);
  fn.cfgWrite(reg, ones, 0xF);
  const uint32_t back = fn.cfgRead(reg);
  fn.cfgWrite(reg, was, 0xF);
  return back;
}

void describe(Shimmed& s, const std::string& name, bool vga, bool busMaster) {
  bench::PciFunction& fn = *s.fn;
  std::snprintf(s.info.name, sizeof s.info.name, "%s", name.c_str());
  for (int i = 0; i < 6; ++i) {
    const auto reg = static_cast<uint8_t>(0x10 + 4 * i);
    const uint32_t value = fn.cfgRead(reg);
    const bool io = value & 1;
    const uint32_t mask = probe(fn, reg, 0xFFFFFFFF) & (io ? ~3u : ~0xFu);
    if (!mask) continue;
    s.info.bars[i].io = io;
    s.info.bars[i].prefetch = !io && (value & 8);
    s.info.bars[i].size = (~mask & (io ? 0xFFFFu : 0xFFFFFFFFu)) + 1;
  }
  const uint32_t romMask = probe(fn, 0x30, 0xFFFFF800) & ~0x7FFu;
  s.info.rom_size = romMask ? ~romMask + 1 : 0;
  s.info.vga = vga;
  s.info.bus_master = busMaster;
}

}  // namespace

extern "C" {

int diag_shim_open(const char* benchFile, char* error, unsigned errorSize) {
  if (g) return 0;
  std::string why;
  std::optional<bench::BenchConfig> config;
  if (benchFile && *benchFile) {
    config = bench::loadBenchFile(benchFile, why);
    if (!config) why = "bench file " + why;
  } else {
    config = bench::defaultBench();
  }
  std::unique_ptr<bench::Machine> m = config ? bench::buildMachine(*config, why) : nullptr;
  if (!m) {
    std::snprintf(error, errorSize, "%s", why.c_str());
    return -1;
  }
  auto shim = std::make_unique<Shim>();
  int boards = 0;
  for (int b = 0; b < 256; ++b)
    for (int d = 0; d < 32; ++d)
      for (int f = 0; f < 8; ++f) {
        bench::PciFunction* fn = m->pci.find(b, d, f);
        if (!fn) continue;
        Shimmed s;
        s.fn = fn;
        s.info.bus = static_cast<uint8_t>(b);
        s.info.device = static_cast<uint8_t>(d);
        s.info.function = static_cast<uint8_t>(f);
        if (auto* board = dynamic_cast<bench::OrbBoard*>(fn)) {
          s.board = board;
          const bool vga = (fn->cfgRead(8) >> 8) == 0x030000 && (fn->cfgRead(4) & 1);
          describe(s, "board[" + std::to_string(boards++) + "]", vga, false);
          if (s.info.rom_size) fn->cfgWrite(0x40, fn->cfgRead(0x40) | kOptionRomEnable, 0xF);
          s.badShadow = board->config().shadowBios == "bad-checksum";
        } else if ((s.audio = dynamic_cast<bench::AudioAccelerator*>(fn))) {
          describe(s, "audio", false, true);
          const int line = static_cast<int>(fn->cfgRead(0x3C) & 0xFF);
          s.input = line != 0 && line != 2 && line < 16 ? line : -1;
        } else {
          continue;  // host bridge and bridges: the virtual PC has its own
        }
        shim->functions.push_back(s);
      }
  // The guest's RAM (at most 1 GB) below the legacy graphics window and from
  // 1 MB up, over the bench's own conventional memory.
  shim->dmaLow = {&shim->dma, 0, 0x00000000, 0x000A0000, true, 2, 0, 0, "DMA path"};
  shim->dmaHigh = {&shim->dma, 1, 0x00100000, 0x3FF00000, true, 2, 0, 0, "DMA path"};
  m->mem.add(&shim->dmaLow, "virtual PC");
  m->mem.add(&shim->dmaHigh, "virtual PC");
  shim->machine = std::move(m);
  g = shim.release();
  return 0;
}

int diag_shim_function_count(void) { return g ? static_cast<int>(g->functions.size()) : 0; }

int diag_shim_function(int index, DiagShimFunction* out) {
  if (!g || index < 0 || index >= diag_shim_function_count()) return -1;
  *out = g->functions[index].info;
  return 0;
}

void diag_shim_set_dma(int index, DiagShimDmaWrite write, void* opaque) {
  if (!g || !g->functions[index].info.bus_master) return;
  g->dma.write = write;
  g->dma.opaque = opaque;
}

uint32_t diag_shim_config_read(int index, uint32_t offset, int width) {
  const uint32_t dword = g->functions[index].fn->cfgRead(static_cast<uint8_t>(offset & 0xFC));
  return (dword >> (8 * (offset & 3))) & bench::allOnes(width);
}

void diag_shim_config_write(int index, uint32_t offset, int width, uint32_t value) {
  const int shift = static_cast<int>(offset & 3);
  const auto lanes = static_cast<uint8_t>(((1u << width) - 1) << shift);
  g->functions[index].fn->cfgWrite(static_cast<uint8_t>(offset & 0xFC), value << (8 * shift), lanes & 0xF);
}

uint32_t diag_shim_memory_read(uint32_t address, int width) {
  bench::MemRegion* r = g->machine->mem.find(address);
  return r ? bench::MemBus::load(*r, address, width) : bench::allOnes(width);
}

void diag_shim_memory_write(uint32_t address, int width, uint32_t value) {
  if (bench::MemRegion* r = g->machine->mem.find(address))
    bench::MemBus::store(*r, address, width, value & bench::allOnes(width), g->machine->clock.ns());
}

uint32_t diag_shim_port_read(uint16_t port, int width) { return g->machine->io.read(port, width); }
void diag_shim_port_write(uint16_t port, int width, uint32_t value) { g->machine->io.write(port, width, value); }

uint32_t diag_shim_rom_read(int index, uint32_t address, uint32_t offset, int width) {
  constexpr uint32_t kSpoiledByte = 5;
  uint32_t v = diag_shim_memory_read(address, width);
  if (g->functions[index].badShadow && offset <= kSpoiledByte && kSpoiledByte < offset + width) {
    const int shift = static_cast<int>(8 * (kSpoiledByte - offset));
    v = (v & ~(0xFFu << shift)) | (((v >> shift) + 1) & 0xFF) << shift;
  }
  return v;
}

int diag_shim_legacy_ports(int index, uint16_t* first) {
  const bench::AudioAccelerator* audio = g->functions[index].audio;
  *first = audio ? audio->legacyGamePort() : 0;
  return *first ? bench::AudioAccelerator::kLegacyPorts : 0;
}

uint8_t* diag_shim_frame_buffer(int index, uint32_t* bytes) {
  bench::OrbBoard* board = g->functions[index].board;
  // The virtual machine reaches the cells at any time: the engine's writes
  // land there as their time comes.
  if (board) board->frameBuffer().shareInPlace();
  uint8_t* plain = board ? board->frameBuffer().plain() : nullptr;
  *bytes = plain ? board->frameBuffer().size() : 0;
  return plain;
}

void diag_shim_frame_buffer_written(int index) {
  if (bench::OrbBoard* board = g->functions[index].board) {
    bench::WriteLog& log = board->frameBuffer().writes();
    log = {log.count + 1, g->machine->clock.ns()};
  }
}

uint8_t* diag_shim_plain_memory(uint32_t address, uint32_t* bytes) {
  bench::MemRegion* r = g->machine->mem.find(address);
  if (!r || !r->writeRam || r->readRam != r->writeRam || address - r->base >= r->ramBytes) return nullptr;
  *bytes = r->ramBytes - (address - r->base);
  return r->writeRam + (address - r->base);
}

void diag_shim_advance_to(uint64_t ns) { g->machine->clock.advanceTo(ns); }
uint64_t diag_shim_next_event(void) { return g->machine->clock.nextDue(); }

int diag_shim_interrupt(int index) {
  const int input = g->functions[index].input;
  return input >= 0 && g->machine->interruptLevel(input);
}

}  // extern "C"
