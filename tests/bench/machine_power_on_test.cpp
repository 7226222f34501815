// A machine driven hard (base registers moved, every device programmed, an
// engine operation and audio DMA in flight, faults arrived) and then given a
// power-on reset answers a probe exactly as a new build of the same bench:
// every read, the board time, the memories, the pictures the engine draws,
// and the faults and PLL settling that come later.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/video_bios.h"
#include "tools/spasm/assembler.h"

namespace {

using bench::Machine;

// The audio card's windows as the bench places them.
constexpr uint32_t kBa0 = 0xFE040000, kBa1 = 0xFE000000;
constexpr uint32_t kHost = 0x30000;  // conventional memory the processor's DMA writes

// Engine register `r` in the register window; + 0x40 starts the operation.
uint32_t engineReg(uint32_t r) { return 0x1C00 + 4 * r; }

// The ORB boards' apertures, as their base registers stand: the register
// window is the one not marked prefetchable.
struct Board {
  int bus, device;
  uint32_t ctrl = 0, fb = 0;
  bool externalDac = false;  // the oldest boards' DAC with its own PLLs (else the chip's)
};

std::vector<Board> boards(Machine& m) {
  std::vector<Board> found;
  for (int bus = 0; bus < 2; ++bus)
    for (int device = 0; device < 32; ++device) {
      if ((m.configRead(bus, device, 0, 0, 4) & 0xFFFF) != bench::kOrbVendorId) continue;
      Board b{bus, device};
      b.externalDac = m.configRead(bus, device, 0, 2, 2) == 0x0C10;
      for (int reg : {0x10, 0x14}) {
        const uint32_t v = m.configRead(bus, device, 0, reg, 4);
        (v & 8 ? b.fb : b.ctrl) = v & ~0xFu;
      }
      found.push_back(b);
    }
  return found;
}

// A solid rectangle at 8 bits per pixel, started at once.
void fillRect(Machine& m, const Board& b, uint32_t left, uint32_t right, uint32_t top, uint32_t lines,
              uint32_t colour) {
  auto reg = [&](uint32_t r, uint32_t v) { m.memWrite(b.ctrl + engineReg(r), 4, v); };
  reg(0x01, 0);           // MACCESS: 8 bits
  reg(0x07, ~0u);         // PLNWT
  reg(0x23, 1024);        // PITCH
  reg(0x20, 1023u << 16); // CLIPXBOUND
  reg(0x26, 0);           // CLIPTOP
  reg(0x27, 1u << 20);    // CLIPBOTTOM
  reg(0x09, colour);      // FGCOLOR
  reg(0x00, 4 | 1u << 11 | 1u << 12 | 1u << 13 | 0xCu << 16);  // solid rectangle, copy
  reg(0x21, right << 16 | left);                              // FILLXBOUND
  reg(0x40 + 0x22, top << 16 | lines);                        // YDSTCOUNT, start
}

// The signal processor's program: once, a DMA of 64 words of data memory
// to kHost; every frame, counts in data word 0x100.
void loadDmaProgram(Machine& m) {
  std::string error;
  auto image = spasm::assemble(
      ".data0\n.org 0x800\n.sine 64, 30000\n.program\nld r1, [0x100]\naddi r1, r1, 1\nst r1, [0x100]\n"
      "addi r4, r0, 1\nbne r1, r4, idle\naddi r2, r0, 0x200\nout 4, r2\nld r2, [host]\nout 5, r2\n"
      "addi r2, r0, 64\nout 6, r2\nidle: wait\n.data0\n.org 0x1000\nhost: .word " +
          std::to_string(kHost) + "\n",
      error);
  ASSERT_TRUE(image) << error;
  const uint32_t bases[3] = {0x00000, 0x10000, 0x20000}, words[3] = {0x3000 / 4, 0x3800 / 4, 0x7000 / 4};
  size_t next = 0;
  for (int s = 0; s < 3; ++s)
    for (uint32_t i = 0; i < words[s]; ++i) m.memWrite(kBa1 + bases[s] + 4 * i, 4, (*image)[next++]);
}

// Brings the AC link up and starts the processor.
void startAudio(Machine& m) {
  m.configWrite(0, 9, 0, 0x04, 1, 0x06);  // memory decoding and bus mastering
  loadDmaProgram(m);
  m.memWrite(kBa0 + 0x400, 4, 0x30);
  m.memWrite(kBa0 + 0x420, 4, 0x03);
  m.memWrite(kBa0 + 0x460, 4, 0x07);
  m.memWrite(kBa0 + 0x468, 4, 0x03);
  m.delay(6'000'000);  // codec ready
  m.memWrite(kBa1 + 0x30030, 4, 0xADF);
  m.memWrite(kBa1 + 0x30000, 4, 0x25);
}

// Everything a program can leave behind.
void driveHard(Machine& m) {
  // The PCI host bridge left with an address latched and mechanism 2 open.
  m.ioWrite(0xCF8, 4, 0x80000000u | 1 << 16 | 0x10);
  // Timer and interrupt controllers reprogrammed.
  m.ioWrite(0x61, 1, 0x03);
  m.ioWrite(0x43, 1, 0xB0);
  m.ioWrite(0x42, 1, 0x34);
  m.ioWrite(0x21, 1, 0x00);
  m.ioWrite(0xA1, 1, 0x00);
  // Low memory and the legacy graphics window written.
  for (uint32_t a : {0x400u, 0x7C00u, 0x9FFFCu, 0xA0000u, 0xB8000u}) m.memWrite(a, 4, 0xC0FFEE00 | a >> 12);
  startAudio(m);
  // The legacy game port decoded, MIDI bytes on their way, one-shots fired.
  m.memWrite(kBa0 + 0x58C, 4, 0x40);
  m.memWrite(kBa0 + 0x528, 4, 0x80000200);
  m.ioWrite(0x201, 1, 0);
  m.memWrite(kBa0 + 0x490, 4, 0x17);
  for (uint32_t i = 0; i < 8; ++i) m.memWrite(kBa0 + 0x498, 4, 0x40 + i);
  m.memWrite(kBa0 + 0x008, 4, 1);  // interrupt enable
  for (const Board& b : boards(m)) {
    // A graphics mode: extended registers, palette, pixel clock PLLs (left
    // settling), pixel depth.
    m.ioWrite(0x3DE, 1, 3), m.ioWrite(0x3DF, 1, 0x80);
    m.ioWrite(0x3C2, 1, 0xEF);
    m.ioWrite(0x3DA, 1, 0x05);  // feature control
    for (int i = 0; i < 48; ++i) m.memWrite(b.ctrl + 0x3C01, 1, static_cast<uint32_t>(i * 37));
    m.memWrite(b.ctrl + 0x3C02, 1, 0x7F);
    // (0x48..0x4A the built-in DAC's pixel set 1, 0x2C..0x2D an external
    // DAC's pixel PLL.)
    const std::vector<std::pair<uint32_t, uint32_t>> dacWrites =
        b.externalDac ? std::vector<std::pair<uint32_t, uint32_t>>{{0x18, 0x46}, {0x2C, 0x00}, {0x2D, 0xC5}, {0x2D, 0x12}}
                      : std::vector<std::pair<uint32_t, uint32_t>>{{0x48, 0x5D}, {0x49, 0x5C}, {0x4A, 0x5F}, {0x19, 7},
                                                                   {0x1A, 0x01}};
    for (const auto& [index, value] : dacWrites) {
      m.memWrite(b.ctrl + 0x3C00, 1, index);
      m.memWrite(b.ctrl + 0x3C0A, 1, value);
    }
    m.memWrite(b.ctrl + 0x1E54, 4, 0x4);  // OPMOD
    for (uint32_t offset = 0; offset < 0x40000; offset += 0x1000) m.memWrite(b.fb + offset, 4, 0xA5A5A5A5 ^ offset);
    fillRect(m, b, 10, 600, 5, 200, 0x77);
  }
  m.delay(95'000'000);  // the faults arrive, the processor runs frames, the DMA lands
  for (const Board& b : boards(m)) {
    // A large operation still drawing, with its FIFO full behind it.
    fillRect(m, b, 0, 1000, 0, 1000, 0x33);
    for (int i = 0; i < 80; ++i) m.memWrite(b.ctrl + engineReg(0x09), 4, static_cast<uint32_t>(i));
    // The apertures moved and the option registers changed.
    m.configWrite(b.bus, b.device, 0, 0x40, 4, 0x1234567);
    m.configWrite(b.bus, b.device, 0, 0x14, 4, 0xE8000000);
    m.configWrite(b.bus, b.device, 0, 0x10, 4, 0xE0000000);
    m.configWrite(b.bus, b.device, 0, 0x30, 4, 0xC8000001);
  }
  m.configWrite(0, 9, 0, 0x10, 4, 0xF0000000);
  m.configWrite(0, 9, 0, 0x3C, 1, 0x05);  // the interrupt line register
  m.configWrite(0, 1, 0, 0x04, 2, 0x0140);  // the bridge's command register
  m.ioWrite(0xCF8, 1, 0xF0);
  m.nextConsoleKey();
  m.delay(123'457);
}

// A digest of `words` dwords of memory from `address` on, read as a program reads them.
uint64_t digest(Machine& m, uint32_t address, uint32_t words) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < words; ++i) h = (h ^ m.memRead(address + 4 * i, 4)) * 1099511628211ull;
  return h;
}

// What a program finds, then sees as it works the devices and time runs on.
std::vector<uint64_t> probe(Machine& m) {
  std::vector<uint64_t> seen;
  auto look = [&](uint64_t v) { seen.push_back(v); };
  auto clock = [&] { look(m.clock.ns()); };
  // The bench's notes (clocks, display modes) by time and text.
  std::vector<std::pair<uint64_t, std::string>> notes;
  m.trace.noteObserver = [&](uint64_t ns, const std::string& text) { notes.emplace_back(ns, text); };
  clock();
  look(static_cast<uint64_t>(m.nextConsoleKey()));
  // Configuration space of every function.
  for (int bus = 0; bus < 6; ++bus)
    for (int device = 0; device < 32; ++device)
      for (int function = 0; function < 2; ++function)
        for (int reg = 0; reg < 0x60; reg += 4) look(m.configRead(bus, device, function, reg, 4));
  // Ports: configuration mechanisms, timer, port B, interrupt controllers,
  // VGA, the legacy game port.
  look(m.ioRead(0xCF8, 4));
  look(m.ioRead(0xCF8, 1));
  look(m.ioRead(0xCFA, 1));
  look(m.ioRead(0xC000, 4));
  for (uint16_t port : {0x40, 0x40, 0x42, 0x42, 0x61, 0x20, 0x21, 0xA0, 0xA1}) look(m.ioRead(port, 1));
  for (uint16_t port = 0x3C0; port <= 0x3DF; ++port) look(m.ioRead(port, 1));
  for (uint16_t port = 0x200; port < 0x208; ++port) look(m.ioRead(port, 1));
  look(m.interruptRequested());
  look(static_cast<uint64_t>(m.acknowledgeInterrupt()));
  // Firmware: the BIOS32 directory and the PCI BIOS's find-device.
  bench::FirmwareRegs r;
  r.eax = 0x49435024;
  m.farCall(0xFC700, r);
  look(r.eax), look(r.ebx), look(r.edx);
  bench::FirmwareRegs find;
  find.eax = 0xB102, find.ecx = 0x3A03, find.edx = 0x1D4B;
  m.farCall(0xFC9B0, find);
  look(find.eax), look(find.ebx), look(find.carry);
  look(m.softwareInterrupt(0x10, 0x1201, 0x30, 0, 0));
  // The audio card's registers.
  look(digest(m, kBa0, 0x400));
  look(digest(m, kBa1 + 0x30000, 0x10));
  clock();
  const std::vector<Board> found = boards(m);
  for (const Board& b : found) {
    look(b.ctrl), look(b.fb);
    // OPTION written back as it stands: refresh follows its count again.
    m.configWrite(b.bus, b.device, 0, 0x40, 4, m.configRead(b.bus, b.device, 0, 0x40, 4));
    look(digest(m, b.ctrl + 0x1E00, 0x40));  // host registers
    look(digest(m, b.ctrl + 0x1C00, 0x80));  // engine registers
    for (uint32_t index : {0x19u, 0x1Au, 0x2Fu, 0x3Eu, 0x4Fu, 0x44u, 0x45u, 0x46u}) {
      m.memWrite(b.ctrl + 0x3C00, 1, index);
      look(m.memRead(b.ctrl + 0x3C0A, 1));
    }
    if (b.externalDac) {  // the pixel PLL's N, M, P and lock
      m.memWrite(b.ctrl + 0x3C00, 1, 0x2C);
      m.memWrite(b.ctrl + 0x3C0A, 1, 0);
      m.memWrite(b.ctrl + 0x3C00, 1, 0x2D);
      for (int i = 0; i < 4; ++i) look(m.memRead(b.ctrl + 0x3C0A, 1));
    }
    m.memWrite(b.ctrl + 0x3C03, 1, 0);
    for (int i = 0; i < 48; ++i) look(m.memRead(b.ctrl + 0x3C01, 1));
  }
  // The audio card at work again: the processor's program, its frames, its DMA.
  startAudio(m);
  clock();
  // Drawing, then time running on: the boot faults and PLL losses arrive
  // when a new machine's would, settling follows what was programmed.
  for (int step = 0; step < 14; ++step) {
    for (const Board& b : found) {
      if (step % 4 == 0) fillRect(m, b, 3 * step, 500 + step, 2 * step, 100, 0x10u + step);
      look(m.memRead(b.ctrl + 0x1E10, 4));  // FIFO status
      look(m.memRead(b.ctrl + 0x1E14, 4));  // status
      m.memWrite(b.ctrl + 0x3C00, 1, 0x4F);
      look(m.memRead(b.ctrl + 0x3C0A, 1));  // pixel PLL status
      look(digest(m, b.fb, 0x800));
      look(digest(m, b.fb + 0x100000, 0x40));
      // Rows nothing has touched since power-on keep their zeros while refreshed.
      if (step == 13) look(digest(m, b.fb + 0x80000, 0x400));
    }
    look(m.ioRead(0x3DA, 1));
    look(m.memRead(kBa1 + 4 * 0x100, 4));  // the processor's frame count
    look(m.memRead(kBa1 + 0x3002C, 4));    // DMA status
    look(digest(m, kHost, 64));
    look(m.ioRead(0x61, 1));
    m.delay(5'000'000);
    clock();
  }
  // Last, as reading them takes a while: the frame buffers, the first
  // megabyte, the processor's memories.
  for (const Board& b : found) look(digest(m, b.fb, 0x40000));
  look(digest(m, 0, 0x40000));
  for (uint32_t at : {0x0u, 0x10000u, 0x20000u}) look(digest(m, kBa1 + at, 0x400));
  clock();
  m.trace.noteObserver = nullptr;
  for (const auto& [ns, text] : notes) {
    look(ns);
    look(std::hash<std::string>{}(text));
  }
  return seen;
}

// Faults that arrive while the boards run, so that a reset must schedule
// them again; a second board with a clock-synthesising external DAC.
bench::BenchConfig faultyBench() {
  bench::BenchConfig c = bench::defaultBench();
  bench::BoardFaults& f = c.boards[0].faults;
  f.fbStuck = {{0x100, 0xFF, 0x5A, 0}, {0x200, 0xF0F0, 0x00F0, 20}, {0x400, 0xFF00, 0xFF00, 70}};
  f.pllLosesLock = {{"pixel", 75}};
  f.refreshStopsAfterMs = 80;
  f.engineFaults = {{"trapezoids", "stuck-bit", 3, 1, 72}};
  c.audio->faults.dmaFailsAtMs = 90;
  bench::BoardConfig second;
  second.deviceId = 0x0C10;  // an external DAC with its own PLLs
  second.revision = 1;
  second.bus = 0;
  second.device = 12;
  second.memoryMb = 4;
  second.vga = false;
  second.faults.pllLosesLock = {{"memory", 78}};
  second.faults.fbStuck = {{0x40, 0xFF, 0x11, 74}};
  c.boards.push_back(second);
  return c;
}

// The first place two probes differ, in words.
void expectSame(const std::vector<uint64_t>& got, const std::vector<uint64_t>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != expected[i]) FAIL() << "probe word " << i << ": " << std::hex << got[i] << " instead of " << expected[i];
}

// A board the firmware left unplaced, a card at a fixed place, a second
// bridge, one configuration mechanism.
bench::BenchConfig unplacedBench() {
  bench::BenchConfig c = bench::defaultBench();
  c.mechanisms = {1};
  c.boards[0].barsZero = true;
  c.audio->bar0 = 0xF7000000;
  c.audio->bar1 = 0xF6000000;
  bench::BridgeConfig bridge;
  bridge.bus = 0, bridge.device = 2, bridge.secondary = 2;
  c.bridges.push_back(bridge);
  return c;
}

struct BenchCase {
  const char* name;
  bench::BenchConfig (*config)();
};

void PrintTo(const BenchCase& c, std::ostream* os) { *os << c.name; }

class PowerOnReset : public testing::TestWithParam<BenchCase> {};

TEST_P(PowerOnReset, LeavesTheMachineAsANewBuild) {
  const bench::BenchConfig config = GetParam().config();
  auto fresh = bench::buildMachine(config);
  auto used = bench::buildMachine(config);
  driveHard(*used);
  used->powerOnReset();
  const std::vector<uint64_t> expected = probe(*fresh);
  expectSame(probe(*used), expected);
  // A second reset, after the probe itself has driven it.
  used->powerOnReset();
  expectSame(probe(*used), expected);
}

INSTANTIATE_TEST_SUITE_P(Benches, PowerOnReset,
                         testing::Values(BenchCase{"Default", bench::defaultBench},
                                         BenchCase{"FaultsArrivingAndAnExternalDac", faultyBench},
                                         BenchCase{"UnplacedBoardFixedCardSecondBridge", unplacedBench}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
