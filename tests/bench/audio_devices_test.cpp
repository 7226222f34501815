// The bench's audio card, interrupt controllers and system firmware, driven
// directly through the machine's buses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"

namespace {

constexpr uint32_t kBa0 = 0xFE040000, kBa1 = 0xFE000000;

std::unique_ptr<bench::Machine> machine(const std::string& audio = "", const std::string& more = "") {
  std::string error;
  auto c = bench::parseBenchText("[audio]\nirq = 11\n" + audio + "\n" + more, "test", error);
  EXPECT_TRUE(c) << error;
  return bench::buildMachine(*c);
}

double us(const bench::Machine& m) { return m.clock.ns() / 1000.0; }

// Polls BA0 `reg` until (value & mask) == want; the time it took in µs, or -1.
double timeUntil(bench::Machine& m, uint32_t reg, uint32_t mask, uint32_t want, double limitUs) {
  double start = us(m);
  while (us(m) - start < limitUs)
    if ((m.memRead(kBa0 + reg, 4) & mask) == want) return us(m) - start;
  return -1;
}

TEST(AudioCard, PlacedAndDecodingAtBoot) {
  auto m = machine();
  EXPECT_EQ(m->configRead(0, 9, 0, 0x00, 4), 0x3A031D4Bu);
  EXPECT_EQ(m->configRead(0, 9, 0, 0x08, 4) >> 16, 0x0401u);
  EXPECT_EQ(m->configRead(0, 9, 0, 0x10, 4), kBa0);
  EXPECT_EQ(m->configRead(0, 9, 0, 0x14, 4), kBa1);
  EXPECT_EQ(m->configRead(0, 9, 0, 0x3C, 1), 11u);
  EXPECT_EQ(m->memRead(kBa0 + 0x300, 4), 0x3A031D4Bu);
  m->configWrite(0, 9, 0, 0x04, 1, 0);  // memory decoding off
  EXPECT_EQ(m->memRead(kBa0 + 0x300, 4), 0xFFFFFFFFu);
}

TEST(AudioCard, GamePortOneShotsFollowRateAndConnector) {
  const double standard[4] = {951, 515, 297, 137};
  for (int percent : {100, 50, 130}) {
    auto m = machine("[audio.joystick]\naxis_percent = " + std::to_string(percent));
    EXPECT_EQ(m->memRead(kBa0 + 0x480, 4), 0x00u);  // loopback connector: buttons 0, idle
    for (int rate = 0; rate < 4; ++rate) {
      m->memWrite(kBa0 + 0x484, 4, rate);
      m->memWrite(kBa0 + 0x480, 4, 0);
      double took = timeUntil(*m, 0x480, 0x0F, 0, 5000);
      EXPECT_NEAR(took, standard[rate] * percent / 100, 1.0) << "rate " << rate << " at " << percent << "%";
    }
  }
  auto none = machine("[audio.joystick]\nadapter = \"none\"");
  none->memWrite(kBa0 + 0x480, 4, 0);
  EXPECT_EQ(timeUntil(*none, 0x480, 0x0F, 0, 10000), -1);
  EXPECT_EQ(none->memRead(kBa0 + 0x480, 4), 0xFFu);
}

TEST(AudioCard, LegacyGamePortOnlyWhileDecoded) {
  auto m = machine("[audio.joystick]\nadapter = \"buttons-pressed\"");
  EXPECT_EQ(m->ioRead(0x200, 1), 0xFFu);
  m->memWrite(kBa0 + 0x58C, 4, 0x40);
  m->memWrite(kBa0 + 0x528, 4, 0x80000200);
  EXPECT_EQ(m->ioRead(0x200, 1), 0xF0u);
  m->ioWrite(0x201, 1, 0);  // starts the same one-shots
  EXPECT_EQ(m->memRead(kBa0 + 0x480, 4), 0xFFu);
  m->memWrite(kBa0 + 0x58C, 4, 0);
  EXPECT_EQ(m->ioRead(0x200, 1), 0xFFu);
}

// The decode register can put the port at the top of the port space; its
// eight ports end at 0xFFFF and nothing wraps to port 0. (Found by
// device_access_fuzz: the port loop ran forever there.) Run in a child with
// an alarm, so that a loop that never ends fails here instead of hanging.
TEST(AudioCard, LegacyGamePortAtTheTopOfThePortSpace) {
  EXPECT_EXIT(
      {
        alarm(10);
        auto m = machine("[audio.joystick]\nadapter = \"buttons-pressed\"");
        const uint32_t before = m->ioRead(0x0000, 1);
        m->memWrite(kBa0 + 0x58C, 4, 0x40);
        m->memWrite(kBa0 + 0x528, 4, 0x8000FFF8);
        const bool decoded = m->ioRead(0xFFF8, 1) == 0xF0u && m->ioRead(0xFFFF, 1) == 0xF0u;
        const bool wrapped = m->ioRead(0x0000, 1) != before || m->ioRead(0xFFF7, 1) == 0xF0u;
        m->memWrite(kBa0 + 0x528, 4, 0x80000200);  // moved: the top ports are given back
        const bool released = m->ioRead(0xFFF8, 1) == 0xFFu && m->ioRead(0x200, 1) == 0xF0u;
        std::exit(decoded && !wrapped && released ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AudioCard, LegacyGamePortDeadFault) {
  auto m = machine("", "[audio.faults]\nlegacy_game_port_dead = true");
  m->memWrite(kBa0 + 0x58C, 4, 0x40);
  m->memWrite(kBa0 + 0x528, 4, 0x80000200);
  EXPECT_EQ(m->ioRead(0x200, 1), 0xFFu);   // nothing answers there
  EXPECT_EQ(m->memRead(kBa0 + 0x480, 4), 0x00u);  // the native port does
}

TEST(AudioCard, MidiTransmitFullFault) {
  auto m = machine("", "[audio.faults]\nmidi_transmit_full = true");
  m->memWrite(kBa0 + 0x490, 4, 0x17);
  EXPECT_EQ(m->memRead(kBa0 + 0x494, 4) & 0x01, 0x01u);  // full with nothing sent
}

TEST(AudioCard, CodecReadyAfterResetStartupWithTheLinkRunning) {
  auto m = machine();
  m->memWrite(kBa0 + 0x460, 4, 0x03);  // reset released, sync
  EXPECT_EQ(timeUntil(*m, 0x464, 1, 1, 20000), -1);  // serial port still off
  m->memWrite(kBa0 + 0x460, 4, 0x00);
  m->memWrite(kBa0 + 0x420, 4, 0x03);
  m->memWrite(kBa0 + 0x460, 4, 0x03);
  EXPECT_NEAR(timeUntil(*m, 0x464, 1, 1, 20000), 5000, 1);
  EXPECT_EQ(m->memRead(kBa0 + 0x474, 4), 0u);  // frames not yet marked valid
  m->memWrite(kBa0 + 0x460, 4, 0x07);
  double slots = timeUntil(*m, 0x474, 3, 3, 1000);
  EXPECT_GE(slots, 0);
  EXPECT_LE(slots, 21);
}

TEST(AudioCard, CodecFaults) {
  for (const char* fault : {"codec_never_ready", "input_slots_never_valid"}) {
    auto m = machine("", std::string("[audio.faults]\n") + fault + " = true");
    m->memWrite(kBa0 + 0x420, 4, 0x03);
    m->memWrite(kBa0 + 0x460, 4, 0x07);
    EXPECT_EQ(timeUntil(*m, 0x474, 3, 3, 100000), -1) << fault;
  }
}

// Writes codec register 0x18 through the link; the time the command took in
// µs, or -1 when it stayed pending.
double codecWrite(bench::Machine& m, uint16_t value) {
  m.memWrite(kBa0 + 0x46C, 4, 0x18);
  m.memWrite(kBa0 + 0x470, 4, value);
  m.memWrite(kBa0 + 0x460, 4, 0x0F);
  return timeUntil(m, 0x460, 0x08, 0, 1000);
}

TEST(AudioCard, CodecStopsAnsweringOnceDataFlows) {
  auto m = machine("", "[audio.faults]\ncodec_stops_answering = true");
  m->memWrite(kBa0 + 0x420, 4, 0x03);
  m->memWrite(kBa0 + 0x460, 4, 0x07);
  timeUntil(*m, 0x474, 3, 3, 20000);
  EXPECT_GE(codecWrite(*m, 0x0808), 0);  // answers through bring-up
  m->memWrite(kBa0 + 0x468, 4, 0x03);     // output slots valid: data flows
  EXPECT_EQ(codecWrite(*m, 0x0000), -1);
  EXPECT_EQ(m->memRead(kBa0 + 0x464, 4) & 1, 1u);  // still ready, slots still valid
  EXPECT_EQ(m->memRead(kBa0 + 0x474, 4), 3u);
  m->memWrite(kBa0 + 0x460, 4, 0x00);  // a cold reset brings it back
  m->memWrite(kBa0 + 0x460, 4, 0x07);
  timeUntil(*m, 0x464, 1, 1, 20000);
  EXPECT_GE(codecWrite(*m, 0x0808), 0);
}

TEST(AudioCard, CodecCommandsTakeFramesAndPowerBitsSettle) {
  auto m = machine();
  m->memWrite(kBa0 + 0x420, 4, 0x03);
  m->memWrite(kBa0 + 0x460, 4, 0x07);
  timeUntil(*m, 0x464, 1, 1, 20000);
  m->memWrite(kBa0 + 0x46C, 4, 0x26);
  m->memWrite(kBa0 + 0x470, 4, 0x0200);  // DAC powered down
  m->memWrite(kBa0 + 0x460, 4, 0x0F);
  double written = timeUntil(*m, 0x460, 0x08, 0, 1000);
  EXPECT_GT(written, 20);
  EXPECT_LE(written, 42);
  m->memWrite(kBa0 + 0x460, 4, 0x1F);  // read it back
  timeUntil(*m, 0x460, 0x08, 0, 1000);
  EXPECT_GE(timeUntil(*m, 0x464, 0x02, 0x02, 100), 0);
  EXPECT_EQ(m->memRead(kBa0 + 0x47C, 4), 0x020Du);  // DAC not ready, the rest ready
  EXPECT_EQ(m->memRead(kBa0 + 0x464, 4) & 0x02, 0u);  // consumed
}

TEST(AudioCard, SpClockFaultAndSampleRamBit) {
  auto m = machine("", "[audio.faults]\nsp_clock_bad = true\nsample_ram_bit = 4");
  m->memWrite(kBa0 + 0x400, 4, 0x60);
  EXPECT_EQ(m->memRead(kBa0 + 0x400, 4), 0x20u);
  m->memWrite(kBa1 + 0x10010, 4, 0xFFFFFFFF);
  EXPECT_EQ(m->memRead(kBa1 + 0x10010, 4), 0xFFFFFFEFu);
  m->memWrite(kBa1 + 0x00010, 4, 0xFFFFFFFF);
  EXPECT_EQ(m->memRead(kBa1 + 0x00010, 4), 0xFFFFFFFFu);  // data memory 0 is sound
}

struct MidiCase {
  const char* name;
  std::string tables;
  uint32_t mode;
  bool arrives;
  bool interrupts;
  uint32_t received = 0x5A;  // what is read for the 0x5A sent
};

class Midi : public testing::TestWithParam<MidiCase> {};

TEST_P(Midi, ByteAfterOneCharacterTime) {
  const MidiCase& c = GetParam();
  auto m = machine("", c.tables);
  m->ioWrite(0xA1, 1, 0xF7);  // line 11 unmasked
  m->memWrite(kBa0 + 0x008, 4, 1);
  m->memWrite(kBa0 + 0x490, 4, c.mode);
  m->memWrite(kBa0 + 0x498, 4, 0x5A);
  double arrived = timeUntil(*m, 0x494, 0x02, 0x00, 2000);
  if (!c.arrives) {
    EXPECT_EQ(arrived, -1);
    EXPECT_EQ(m->acknowledgeInterrupt(), -1);
    return;
  }
  EXPECT_NEAR(arrived, 320, 1);
  EXPECT_EQ(m->acknowledgeInterrupt(), c.interrupts ? 11 : -1);
  EXPECT_EQ(m->memRead(kBa0 + 0x000, 4), c.interrupts ? 0x80100000u : 0u);
  EXPECT_EQ(m->memRead(kBa0 + 0x49C, 4), c.received);
  EXPECT_EQ(m->memRead(kBa0 + 0x000, 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Midi,
                         testing::Values(MidiCase{"Internal", "", 0x17, true, true},
                                         MidiCase{"ExternalConnector", "", 0x07, true, true},
                                         MidiCase{"ExternalWithoutConnector", "[audio.midi]\nexternal_loopback = false",
                                                  0x07, false, false},
                                         MidiCase{"NoInterrupt", "[audio.faults]\nmidi_no_interrupt = true", 0x17,
                                                  true, false},
                                         MidiCase{"DataBitStuck", "[audio.faults]\nmidi_data_bit = 3", 0x17, true, true,
                                                  0x52},
                                         MidiCase{"DataBitStuckAtItsOwnValue", "[audio.faults]\nmidi_data_bit = 0", 0x07,
                                                  true, true, 0x5A}),
                         [](const testing::TestParamInfo<MidiCase>& i) { return std::string(i.param.name); });

TEST(InterruptControllers, PriorityMasksAndEndOfInterrupt) {
  auto m = machine();
  auto ack = [&] { return m->acknowledgeInterrupt(); };
  // The card's line 11 raised through MIDI loopback, masked at boot.
  m->memWrite(kBa0 + 0x008, 4, 1);
  m->memWrite(kBa0 + 0x490, 4, 0x17);
  m->memWrite(kBa0 + 0x498, 4, 1);
  m->delay(400000);
  m->memRead(kBa0 + 0x494, 4);
  EXPECT_EQ(ack(), -1);
  m->ioWrite(0x20, 1, 0x0A);
  EXPECT_EQ(m->ioRead(0xA0, 1), 0x08u);  // requested at the slave
  m->ioWrite(0xA1, 1, 0xF7);
  EXPECT_EQ(ack(), 11);
  m->ioWrite(0xA0, 1, 0x0B);
  m->ioWrite(0x20, 1, 0x0B);
  EXPECT_EQ(m->ioRead(0xA0, 1), 0x08u);  // in service at the slave
  EXPECT_EQ(m->ioRead(0x20, 1), 0x04u);  // and at the master's cascade input
  m->ioWrite(0xA0, 1, 0x20);
  m->ioWrite(0x20, 1, 0x20);
  EXPECT_EQ(m->ioRead(0xA0, 1), 0x00u);
  EXPECT_EQ(m->ioRead(0x20, 1), 0x00u);
  EXPECT_EQ(ack(), -1);  // the line stayed high: no new edge
}

TEST(SystemFirmware, PciBiosAnswersOverTheConfigurationSpace) {
  auto m = machine();
  // The directory's header sits in the firmware area; find it and ask it.
  uint32_t header = 0;
  for (uint32_t p = 0xE0000; p < 0x100000 && !header; p += 16)
    if (m->memRead(p, 4) == 0x5F32335F) header = p;
  ASSERT_NE(header, 0u);
  bench::FirmwareRegs r;
  r.eax = 0x49435024;
  m->farCall(m->memRead(header + 4, 4), r);
  ASSERT_EQ(r.eax & 0xFF, 0u);
  const uint32_t entry = r.ebx + r.edx;

  bench::FirmwareRegs find;
  find.eax = 0xB102, find.ecx = 0x3A03, find.edx = 0x1D4B;
  m->farCall(entry, find);
  EXPECT_FALSE(find.carry);
  EXPECT_EQ(find.ebx & 0xFFFF, 9u << 3);
  find.eax = 0xB102, find.ecx = 0x1234;
  m->farCall(entry, find);
  EXPECT_TRUE(find.carry);
  EXPECT_EQ((find.eax >> 8) & 0xFF, 0x86u);

  bench::FirmwareRegs read;
  read.eax = 0xB109, read.ebx = 9 << 3, read.edi = 0x02;
  m->farCall(entry, read);
  EXPECT_EQ(read.ecx & 0xFFFF, 0x3A03u);
  read.eax = 0xB10A, read.edi = 0x02;  // a dword must be aligned
  m->farCall(entry, read);
  EXPECT_TRUE(read.carry);
  EXPECT_EQ((read.eax >> 8) & 0xFF, 0x87u);

  bench::FirmwareRegs write;
  write.eax = 0xB10B, write.ebx = 9 << 3, write.edi = 0x3C, write.ecx = 7;
  m->farCall(entry, write);
  EXPECT_EQ(m->configRead(0, 9, 0, 0x3C, 1), 7u);
}

}  // namespace
