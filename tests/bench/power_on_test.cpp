// A power-on reset of the bench's parts, each compared with a new one: the
// clock starts again at 0 with nothing pending, memories read as at boot,
// devices answer as new ones (the whole machine: machine_power_on_test.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench/core/clock.h"
#include "bench/core/zeroed_memory.h"
#include "bench/core/machine.h"
#include "bench/devices/audio/ac_link.h"
#include "bench/devices/audio/analog_path.h"
#include "bench/devices/audio/audio_config.h"
#include "bench/devices/audio/cd_drive.h"
#include "bench/devices/audio/game_port.h"
#include "bench/devices/audio/midi_uart.h"
#include "bench/devices/audio/sp_memory.h"
#include "bench/devices/external_ramdac.h"
#include "bench/devices/low_memory.h"
#include "bench/devices/orb/frame_buffer.h"
#include "bench/devices/pci_bridge.h"
#include "bench/devices/pci_host.h"
#include "bench/devices/pic8259.h"
#include "bench/devices/pit8254.h"
#include "bench/devices/tvp3026.h"

namespace {

TEST(PowerOn, ClockStartsAgainWithNothingPendingAndOldIdsNameNoNewEvent) {
  bench::Clock c;
  int ran = 0;
  const bench::EventId old = c.schedule(5000, [&] { ran += 1; });
  c.schedule(7000, [&] { ran += 10; });
  c.advance(1000);
  c.setHorizon(9000);
  c.powerOn();
  EXPECT_EQ(c.ns(), 0u);
  EXPECT_EQ(c.nextDue(), bench::Clock::kNever);
  EXPECT_EQ(c.horizon(), bench::Clock::kNever);
  EXPECT_FALSE(c.pending(old));
  // A device that kept the old id and cancels it leaves a new event alone.
  const bench::EventId fresh = c.schedule(100, [&] { ran += 100; });
  EXPECT_NE(fresh, old);
  c.cancel(old);
  c.advance(10000);
  EXPECT_EQ(ran, 100);  // the events from before the reset never run
  EXPECT_EQ(c.ns(), 10000u);
}

TEST(PowerOn, ZeroedMemoryReadsAsZerosAgainWhereverItWasWritten) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bench::ZeroedMemory m(3 * page + 17);  // a size that ends inside a page
  const std::vector<size_t> written = {0, page - 1, page, 2 * page + 5, 3 * page + 16};
  for (size_t at : written) m.data()[at] = 0xA5;
  m.zero();
  for (size_t at : written) EXPECT_EQ(m.data()[at], 0) << at;
  // Still writable after the reset.
  m.data()[page + 3] = 7;
  EXPECT_EQ(m.data()[page + 3], 7);
}

TEST(PowerOn, ZeroedMemoryClearsOnlyTheRangeAskedFor) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bench::ZeroedMemory m(4 * page);
  for (size_t at : {page - 1, page + 2, 2 * page + 7, 3 * page}) m.data()[at] = 0x5A;
  m.zero(page + 1, 2 * page);  // from inside one page to inside another
  EXPECT_EQ(m.data()[page - 1], 0x5A);
  EXPECT_EQ(m.data()[page + 2], 0);
  EXPECT_EQ(m.data()[2 * page + 7], 0);
  EXPECT_EQ(m.data()[3 * page], 0);
  m.data()[3 * page + 1] = 0x5A;
  m.zero(3 * page, 1);  // within one page
  EXPECT_EQ(m.data()[3 * page + 1], 0x5A);
}

TEST(PowerOn, LowMemoryIsAsAtBootAgain) {
  enum { kRam, kGraphics, kRom };  // the regions' tags, in the order attached
  bench::LowMemory low;
  low.load(0x400, {1, 2, 3});
  low.load(0xBFFFE, {4, 5, 6, 7});  // reaches into the ROM area
  low.load(0xC0000, {8, 9});        // then a ROM image over part of it
  for (uint32_t a : {0x0u, 0x402u, 0x9FFFFu}) low.memWrite(kRam, a, 1, 0xEE);
  low.memWrite(kGraphics, 0x1FFFE, 1, 0xEE);
  low.powerOn();
  EXPECT_EQ(low.memRead(kRam, 0x0, 1), 0u);
  EXPECT_EQ(low.memRead(kRam, 0x402, 1), 3u);
  EXPECT_EQ(low.memRead(kRam, 0x9FFFF, 1), 0u);
  EXPECT_EQ(low.memRead(kGraphics, 0x1FFFE, 1), 4u);
  EXPECT_EQ(low.memRead(kGraphics, 0x1FFFF, 1), 5u);
  // The ROM area keeps its last contents (the replay stops below it).
  EXPECT_EQ(low.memRead(kRom, 0x0, 1), 8u);
  EXPECT_EQ(low.memRead(kRom, 0x1, 1), 9u);
  EXPECT_EQ(low.memRead(kRom, 0x2, 1), 0xFFu);  // unused ROM space reads as erased
}

TEST(PowerOn, SignalProcessorMemoriesReadAsNewOnesAgain) {
  const bench::AudioFaults faults;
  bench::SpMemory fresh(faults), used(faults);
  for (int round = 0; round < 2; ++round) {  // a second power-on after more writes
    for (uint32_t offset : {0x0u, 0x2FFCu, 0x10000u, 0x137FCu, 0x20000u, 0x26FFCu}) used.write(offset, 0xDEADBEEF);
    for (uint32_t address : {0x10u, 0x4000u + 0x20u}) used.setDataWord(address, 0x12345678);
    used.powerOn();
    for (uint32_t offset = 0; offset < bench::SpMemory::kControl; offset += 4)
      ASSERT_EQ(used.read(offset), fresh.read(offset)) << std::hex << offset;
  }
}

// The game port and the MIDI UART on their own clock.
struct AudioPorts {
  explicit AudioPorts(const bench::AudioConfig& cfg) : game(clock, cfg), midi(clock, cfg, [] {}) {}
  bench::Clock clock;
  bench::GamePort game;
  bench::MidiUart midi;
  void powerOn() {
    clock.powerOn();
    game.powerOn();
    midi.powerOn();
  }
  // The port and the UART's registers, then a byte sent through the
  // loopback and one-shots fired, read as time runs on.
  std::vector<uint32_t> probe() {
    std::vector<uint32_t> seen;
    auto look = [&] {
      seen.push_back(game.state());
      seen.push_back(game.control());
      for (uint32_t offset : {0x490u, 0x494u, 0x49Cu}) seen.push_back(midi.read(offset));
      seen.push_back(midi.interruptPending());
    };
    look();
    midi.write(0x490, 0x17);  // transmit, receive, its interrupt, loopback
    midi.write(0x498, 0x42);
    game.fire();
    for (int step = 0; step < 4; ++step) {
      clock.advance(200'000);
      look();
    }
    return seen;
  }
};

TEST(PowerOn, GamePortAndMidiAnswerAsWhenNew) {
  bench::AudioConfig cfg;
  cfg.joystickAdapter = "loopback";
  cfg.midiExternalLoopback = true;
  AudioPorts fresh(cfg), used(cfg);
  used.midi.write(0x490, 0x07);
  for (int i = 0; i < 20; ++i) used.midi.write(0x498, static_cast<uint32_t>(i));  // a full FIFO
  used.clock.advance(700'000);  // two bytes received
  used.game.setControl(3);
  used.game.fire();  // one-shots running, their end pending
  used.powerOn();
  EXPECT_EQ(used.probe(), fresh.probe());
}

// Writes of varied values to every register of the AC-link block, as time
// runs on, and what each read answers.
std::vector<uint32_t> exercise(bench::Clock& clock, bench::AcLink& link, uint32_t seed, bool record) {
  std::vector<uint32_t> seen;
  auto look = [&] {
    for (uint32_t offset = 0x420; offset <= 0x47C; offset += 4) seen.push_back(link.read(offset));
    for (uint8_t index = 0; index < 0x80; index += 2) seen.push_back(link.codec().read(index));
    seen.push_back(link.framesRunning() | link.outputSlotsValid() << 1 | link.inputSlotsValid() << 2);
  };
  // First what it holds, untouched, as time runs on (with its clocks on).
  if (record) {
    look();
    link.setClocks(true);
    for (int step = 0; step < 3; ++step) {
      clock.advance(3'000'000);
      look();
    }
  }
  uint32_t x = seed;
  for (int round = 0; round < 6; ++round) {
    for (uint32_t offset = 0x420; offset <= 0x47C; offset += 4) {
      x = x * 1664525u + 1013904223u;
      link.write(offset, x >> (round & 7));
      if (record) seen.push_back(link.read(offset));
    }
    link.setClocks(round & 1);
    clock.advance(1'500'000);
    if (record) look();
  }
  return seen;
}

TEST(PowerOn, AcLinkAndCodecAnswerAsWhenNew) {
  const bench::AudioFaults faults;
  bench::Clock freshClock, usedClock;
  bench::AcLink fresh(freshClock, faults), used(usedClock, faults);
  exercise(usedClock, used, 7, false);
  // A link brought up properly too: clocks, reset released, sync, port on.
  used.setClocks(true);
  for (uint32_t offset = 0x420; offset <= 0x47C; offset += 4) used.write(offset, 0xFFFFFFFF);
  usedClock.advance(9'000'000);
  usedClock.powerOn();
  used.powerOn();
  EXPECT_EQ(exercise(usedClock, used, 99, true), exercise(freshClock, fresh, 99, true));
}

TEST(PowerOn, AnalogPathGivesTheSameSamplesAsANewOne) {
  bench::AudioConfig cfg;
  cfg.loopbackFrom = "LINE_OUT";
  cfg.loopbackTo = "LINE_IN";
  bench::Clock clock;
  bench::Ac97Codec codec(clock);
  codec.write(0x1A, 0x0404);  // record the line input, everything unmuted
  for (uint8_t reg : {0x02, 0x10, 0x18, 0x1C}) codec.write(reg, 0x0000);
  clock.advance(2'000'000);  // the sections settled
  bench::CdDrive cd(cfg);
  bench::AnalogPath fresh(cfg, codec, cd), used(cfg, codec, cd);
  auto run = [](bench::AnalogPath& path, int frames) {
    std::vector<int32_t> out;
    for (int i = 0; i < frames; ++i) {
      const bench::PcmFrame dac{static_cast<int16_t>(i * 997), static_cast<int16_t>(-i * 613)};
      const bench::PcmFrame got = path.frame(i % 3 ? &dac : nullptr, 2'000'000 + 20'833ull * i).pcm();
      out.push_back(got.left);
      out.push_back(got.right);
    }
    return out;
  };
  run(used, 101);
  used.powerOn();
  EXPECT_EQ(run(used, 64), run(fresh, 64));
}

// The timers and interrupt controllers alone on a machine.
struct Timers {
  bench::Machine m;
  bench::Pit8254* pit = m.attach<bench::Pit8254>("interval timer", m);
  bench::SystemControlB* portB = m.attach<bench::SystemControlB>("system control port", m, *pit);
  bench::Pic8259Pair* pic = m.attach<bench::Pic8259Pair>("interrupt controllers", m);
  void powerOn() {
    m.clock.powerOn();
    pit->powerOn();
    portB->powerOn();
    pic->powerOn();
  }
  // What a program reads back: counts, latches, status, port B, masks,
  // request and in-service registers, the CPU's request, at set times.
  std::vector<uint32_t> probe() {
    std::vector<uint32_t> seen;
    for (int step = 0; step < 3; ++step) {
      m.ioWrite(0x43, 1, 0xE6);  // read back count and status of channels 1 and 2
      for (uint16_t port : {0x41, 0x42, 0x42, 0x42, 0x40, 0x40, 0x61, 0x21, 0xA1}) seen.push_back(m.ioRead(port, 1));
      m.ioWrite(0x43, 1, 0x00);  // latch channel 0
      seen.push_back(m.ioRead(0x40, 1));
      seen.push_back(m.ioRead(0x40, 1));
      for (uint16_t port : {0x20, 0xA0}) {
        m.ioWrite(port, 1, 0x0A);  // request register
        seen.push_back(m.ioRead(port, 1));
        m.ioWrite(port, 1, 0x0B);  // in-service register
        seen.push_back(m.ioRead(port, 1));
      }
      seen.push_back(m.interruptRequested());
      seen.push_back(static_cast<uint32_t>(m.acknowledgeInterrupt()));
      m.delay(12345 + 1000000 * step);
    }
    return seen;
  }
};

TEST(PowerOn, TimersAndInterruptControllersAnswerAsWhenNew) {
  Timers fresh, used;
  // Program everything: channel 2 gated on in mode 0, channel 0 reloaded,
  // a count half written and a latch left unread, the controllers
  // re-initialised with other masks, lines raised and a request served.
  used.m.ioWrite(0x61, 1, 0x03);
  used.m.ioWrite(0x43, 1, 0xB0);
  used.m.ioWrite(0x42, 1, 0x34);
  used.m.ioWrite(0x42, 1, 0x12);
  used.m.ioWrite(0x43, 1, 0x34);
  used.m.ioWrite(0x40, 1, 0x00);
  used.m.ioWrite(0x40, 1, 0x10);
  used.m.ioWrite(0x43, 1, 0x70);
  used.m.ioWrite(0x41, 1, 0x99);
  used.m.ioWrite(0x43, 1, 0x80);
  used.m.ioWrite(0xA0, 1, 0x11);
  used.m.ioWrite(0xA1, 1, 0x70);
  used.m.ioWrite(0xA1, 1, 0x02);
  used.m.ioWrite(0xA1, 1, 0x01);
  used.m.ioWrite(0xA1, 1, 0x00);
  used.m.ioWrite(0x21, 1, 0x00);
  used.pic->setLine(1, true);
  used.pic->setLine(12, true);
  used.m.acknowledgeInterrupt();
  used.m.delay(7'000'000);
  used.powerOn();
  used.pic->setLine(1, false);  // the devices' lines drop at power-on too
  used.pic->setLine(12, false);
  fresh.pic->setLine(1, false);
  fresh.pic->setLine(12, false);
  EXPECT_EQ(used.m.clock.ns(), fresh.m.clock.ns());
  EXPECT_EQ(used.probe(), fresh.probe());
}

// A frame buffer on its own clock.
struct Memory {
  Memory() : fb(1 << 20, 0, {{0x10, 0xFF, 0x5A, 0}, {0x20, 0xFF, 0x11, 5}}, &clock) {}
  bench::Clock clock;
  bench::FrameBuffer fb;
  void powerOn() {
    clock.powerOn();
    fb.powerOn();
  }
  // What reads see, whether the bus may reach the cells in place, and what
  // stopping refresh loses.
  std::vector<uint64_t> probe() {
    std::vector<uint64_t> seen;
    auto look = [&] {
      seen.push_back(fb.version());
      seen.push_back(fb.plain() != nullptr);
      seen.push_back(fb.running() | fb.refreshed() << 1);
      for (uint32_t at : {0x0u, 0x10u, 0x20u, 0x30u, 0x1000u, 0xFFFFCu}) seen.push_back(fb.read(at, 4));
    };
    look();
    fb.write(0x1000, 4, 0x01020304);
    fb.setRefresh(false);
    clock.advance(70'000'000);
    look();
    fb.setRefresh(true);
    look();
    return seen;
  }
};

TEST(PowerOn, FrameBufferReadsAsANewOne) {
  Memory fresh, used;
  for (uint32_t at : {0x0u, 0x10u, 0x1000u, 0x80000u, 0xFFFFCu}) used.fb.write(at, 4, 0xDEADBEEF);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
  used.fb.poke(0x2003, bytes, sizeof bytes);
  used.fb.addStuck({0x30, 0xF0, 0xF0, 0});  // a bit that stuck later
  used.fb.setRefresh(false);
  used.clock.advance(100'000'000);
  used.fb.read(0x80000, 4);   // a row lost
  used.fb.setRunning(false);  // the memory clock stopped
  used.powerOn();
  EXPECT_EQ(used.probe(), fresh.probe());
}

// The external DACs with a board that only counts what it is told.
struct DacBoard : bench::Ramdac::Board {
  int changes = 0;
  void dacChanged() override { ++changes; }
  void paletteChanged() override { ++changes; }
  uint16_t frameCrc() override { return 0x1234; }
  void dacClocksChanged() override { ++changes; }
};

struct DacCase {
  const char* name;
  std::function<std::unique_ptr<bench::Ramdac>(DacBoard&, bench::Clock&, const bench::PllFaults&)> make;
};

void PrintTo(const DacCase& c, std::ostream* os) { *os << c.name; }

class DacPowerOn : public testing::TestWithParam<DacCase> {};

// The palette, every indexed register (the PLLs' through their pointers),
// the clocks given, and a loss of lock that comes later.
std::vector<uint64_t> probeDac(bench::Ramdac& dac, bench::Clock& clock) {
  std::vector<uint64_t> seen;
  auto look = [&] {
    dac.write(0x03, 0);
    for (int i = 0; i < 3 * 256; ++i) seen.push_back(dac.read(0x01));
    seen.push_back(dac.read(0x02));
    seen.push_back(dac.paletteVersion());
    for (int index = 0; index < 256; ++index) {
      dac.write(0x00, static_cast<uint8_t>(index));
      seen.push_back(dac.read(0x0A));
    }
    seen.push_back(dac.pixelClockKHz(0x0C));
    seen.push_back(static_cast<uint64_t>(dac.pixelBits()));
    seen.push_back(dac.memoryClockKHz());
    seen.push_back(dac.receivesPixels());
  };
  look();
  clock.advance(4'000'000);
  look();
  return seen;
}

TEST_P(DacPowerOn, AnswersAsANewOne) {
  bench::PllFaults faults;
  faults.pllLosesLock = {{"memory", 3}};
  DacBoard freshBoard, usedBoard;
  bench::Clock freshClock, usedClock;
  auto fresh = GetParam().make(freshBoard, freshClock, faults);
  auto used = GetParam().make(usedBoard, usedClock, faults);
  // Palette, pixel mask, indexed registers (PLLs left settling, the
  // memory clock moved to the pixel PLL), then the lock lost.
  for (int i = 0; i < 30; ++i) used->write(0x01, static_cast<uint8_t>(i * 11));
  used->write(0x02, 0x3F);
  for (int index = 0; index < 256; ++index) {
    used->write(0x00, static_cast<uint8_t>(index));
    used->write(0x0A, static_cast<uint8_t>(index * 7 + 1));
  }
  used->write(0x00, 0x39);
  used->write(0x0A, 0x08);  // clock control: the memory clock from the pixel PLL
  usedClock.advance(5'000'000);
  usedClock.powerOn();
  used->powerOn();
  EXPECT_EQ(probeDac(*used, usedClock), probeDac(*fresh, freshClock));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DacPowerOn,
    testing::Values(DacCase{"External",
                            [](DacBoard& b, bench::Clock&, const bench::PllFaults&) {
                              return std::make_unique<bench::ExternalRamdac>(b, 0x25, 0x20);
                            }},
                    DacCase{"ClockSynthesising",
                            [](DacBoard& b, bench::Clock& c, const bench::PllFaults& f) {
                              return std::make_unique<bench::Tvp3026>(b, c, 0x26, 0x20, f);
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

// The host bridge's configuration ports and a bridge behind them.
struct PciParts {
  PciParts() {
    m.attach<bench::PciHost>("host bridge", m, true, true);
    m.attach<bench::PciBridge>("bridge", 0x1E7B, 0x0A01, 0, 1, 0, 1, false);
  }
  bench::Machine m;
  std::vector<uint32_t> probe() {
    std::vector<uint32_t> seen;
    seen.push_back(m.ioRead(0xCF8, 4));
    seen.push_back(m.ioRead(0xCF8, 1));
    seen.push_back(m.ioRead(0xCFA, 1));
    seen.push_back(m.ioRead(0xC100, 4));  // mechanism 2's window
    for (int reg = 0; reg < 0x40; reg += 4) seen.push_back(m.configRead(0, 1, 0, reg, 4));
    m.ioWrite(0xCF8, 4, 0x80000800);
    seen.push_back(m.ioRead(0xCFC, 4));
    return seen;
  }
};

TEST(PowerOn, PciHostAndBridgeAnswerAsWhenNew) {
  PciParts fresh, used;
  used.m.ioWrite(0xCF8, 4, 0x80000804);
  used.m.ioWrite(0xCFC, 2, 0x0140);  // the bridge's command register
  used.m.ioWrite(0xCF8, 1, 0xF2);    // mechanism 2 open, function 1
  used.m.ioWrite(0xCFA, 1, 0x01);    // on bus 1
  used.m.powerOnReset();
  EXPECT_EQ(used.probe(), fresh.probe());
}

TEST(PowerOn, TheCpusRequestDropsWithoutAnInterruptController) {
  PciParts used;
  used.m.setInterruptRequest(true);
  used.m.powerOnReset();
  EXPECT_FALSE(used.m.interruptRequested());
}

}  // namespace
