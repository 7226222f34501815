// The memory and I/O buses: writes by a bus master (a device's DMA) land
// where the CPU's would, in plain memory or at the device, and vanish where
// no region answers; cycles wider than a device takes reach it as bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/core/buses.h"

namespace {

// A device that records what reaches it.
struct Recorder : bench::MemTarget {
  struct Write {
    int tag;
    uint32_t offset;
    int width;
    uint32_t value;
  };
  std::vector<Write> writes, reads;
  // Each byte reads as its offset's low byte; wider reads give the bytes above too.
  uint32_t memRead(int tag, uint32_t offset, int width) override {
    reads.push_back({tag, offset, width, 0});
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | ((offset + i) & 0xFF);
    return v;
  }
  void memWrite(int tag, uint32_t offset, int width, uint32_t value) override {
    writes.push_back({tag, offset, width, value});
  }
};

TEST(MemBus, MasterWritesLandInPlainMemoryOrAtTheDevice) {
  Recorder device;
  std::array<uint8_t, 0x100> ram{};
  bench::WriteLog log;
  // Plain memory for its first 0x100 bytes, the device beyond.
  bench::MemRegion plain{&device, 1, 0x1000, 0x200, true};
  plain.readRam = plain.writeRam = ram.data();
  plain.ramBytes = ram.size();
  plain.ramWrites = &log;
  bench::MemRegion registers{&device, 2, 0x4000, 0x100, true};
  bench::MemBus bus;
  ASSERT_TRUE(bus.add(&plain));
  ASSERT_TRUE(bus.add(&registers));

  const struct {
    uint32_t address;
    int width;
    uint32_t value;
    bool inRam;  // else at the device (or nowhere)
    int tag;     // 0: no region
  } cases[] = {
      {0x1010, 4, 0x11223344, true, 1},  {0x10FE, 2, 0xBEEF, true, 1},     {0x10FE, 4, 0xCAFEF00D, false, 1},
      {0x1180, 4, 0x55667788, false, 1}, {0x4008, 4, 0x99AABBCC, false, 2}, {0x8000, 4, 0x12345678, false, 0},
      {0x1020, 1, 0x1FF, true, 1},
  };
  uint64_t now = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " width " << c.width);
    const uint64_t logged = log.count;
    const size_t reached = device.writes.size();
    bus.masterWrite(c.address, c.width, c.value, ++now);
    const uint32_t kept = c.value & bench::allOnes(c.width);
    if (c.inRam) {
      EXPECT_EQ(bench::loadLe(ram.data() + (c.address - 0x1000), c.width), kept);
      EXPECT_EQ(log.count, logged + 1);
      EXPECT_EQ(log.lastNs, now);
      EXPECT_EQ(device.writes.size(), reached);
    } else if (c.tag) {
      ASSERT_EQ(device.writes.size(), reached + 1);
      const Recorder::Write& w = device.writes.back();
      EXPECT_EQ(w.tag, c.tag);
      EXPECT_EQ(w.offset, c.address - (c.tag == 1 ? 0x1000u : 0x4000u));
      EXPECT_EQ(w.width, c.width);
      EXPECT_EQ(w.value, kept);
      EXPECT_EQ(log.count, logged);
    } else {
      EXPECT_EQ(device.writes.size(), reached);
      EXPECT_EQ(log.count, logged);
    }
  }
}

// A region whose device takes bytes only gets a wider access byte by byte
// at the bytes' own offsets, and the value it sees or gives is the same.
TEST(MemBus, AccessesWiderThanARegionTakesArriveAsBytes) {
  for (int widest : {1, 2, 4}) {
    SCOPED_TRACE(widest);
    Recorder device;
    bench::MemRegion r{&device, 3, 0x2000, 0x100, true};
    r.widest = widest;
    for (int width : {1, 2, 4}) {
      device.reads.clear();
      device.writes.clear();
      EXPECT_EQ(bench::MemBus::load(r, 0x2011, width), bench::loadLe(std::array<uint8_t, 4>{0x11, 0x12, 0x13, 0x14}.data(), width));
      bench::MemBus::store(r, 0x2011, width, 0xA1B2C3D4 & bench::allOnes(width), 0);
      const size_t pieces = width <= widest ? 1 : static_cast<size_t>(width);
      ASSERT_EQ(device.reads.size(), pieces);
      ASSERT_EQ(device.writes.size(), pieces);
      for (size_t i = 0; i < pieces; ++i) {
        const bool whole = pieces == 1;
        EXPECT_EQ(device.writes[i].offset, 0x11 + i);
        EXPECT_EQ(device.writes[i].width, whole ? width : 1);
        EXPECT_EQ(device.writes[i].value, whole ? 0xA1B2C3D4 & bench::allOnes(width) : (0xA1B2C3D4 >> (8 * i)) & 0xFF);
        EXPECT_EQ(device.reads[i].width, whole ? width : 1);
      }
    }
  }
}

// A port range claimed for bytes gets a wider cycle byte by byte at each
// byte's port; a range claimed at the full width gets the cycle whole.
struct PortRecorder : bench::IoTarget {
  std::vector<std::pair<uint16_t, int>> reads, writes;
  std::vector<uint32_t> values;
  uint32_t ioRead(uint16_t port, int width) override {
    reads.push_back({port, width});
    return width == 1 ? port & 0xFF : 0xEEEEEEEE;
  }
  void ioWrite(uint16_t port, int width, uint32_t value) override {
    writes.push_back({port, width});
    values.push_back(value);
  }
};

TEST(IoBus, CyclesWiderThanAClaimTakesArriveAsBytes) {
  PortRecorder bytes, whole;
  bench::IoBus io;
  ASSERT_TRUE(io.claim(0x3C0, 0x3CF, &bytes, "bytes", 1));
  ASSERT_TRUE(io.claim(0x100, 0x10F, &whole, "whole"));
  EXPECT_EQ(io.read(0x3C4, 2), 0xC5C4u);
  EXPECT_EQ(io.read(0x3C8, 4), 0xCBCAC9C8u);
  io.write(0x3C4, 2, 0x1234);
  const std::vector<std::pair<uint16_t, int>> readOrder = {{0x3C5, 1}, {0x3C4, 1}, {0x3CB, 1},
                                                           {0x3CA, 1}, {0x3C9, 1}, {0x3C8, 1}};
  EXPECT_EQ(bytes.reads, readOrder);
  EXPECT_EQ(bytes.writes, (std::vector<std::pair<uint16_t, int>>{{0x3C4, 1}, {0x3C5, 1}}));
  EXPECT_EQ(bytes.values, (std::vector<uint32_t>{0x34, 0x12}));
  EXPECT_EQ(io.read(0x104, 4), 0xEEEEEEEEu);
  io.write(0x104, 2, 0x5678);
  EXPECT_EQ(whole.reads, (std::vector<std::pair<uint16_t, int>>{{0x104, 4}}));
  EXPECT_EQ(whole.writes, (std::vector<std::pair<uint16_t, int>>{{0x104, 2}}));
  // Given back and claimed again at the full width: whole cycles.
  io.release(0x3C0, 0x3CF, &bytes);
  ASSERT_TRUE(io.claim(0x3C0, 0x3CF, &whole, "whole"));
  io.write(0x3C4, 2, 0x9ABC);
  EXPECT_EQ(whole.writes.back(), (std::pair<uint16_t, int>{0x3C4, 2}));
}


// Byte cycles reach a target's own ioRead/ioWrite at width 1 unless the
// target gave handlers of its own for the port; handlers are taken only for
// ports the target holds, and go with the claim when it is given back.
TEST(IoBus, ByteCyclesReachTheHandlersOfThePortsHolder) {
  PortRecorder target, other;
  bench::IoBus io;
  ASSERT_TRUE(io.claim(0x60, 0x63, &target, "target"));
  ASSERT_TRUE(io.claim(0x70, 0x70, &other, "other"));
  static std::vector<std::pair<uint16_t, uint8_t>> handled;
  handled.clear();
  const bench::BytePort own{[](void*, uint16_t port) -> uint8_t { return static_cast<uint8_t>(0x80 | (port & 0xF)); },
                            [](void*, uint16_t port, uint8_t value) { handled.push_back({port, value}); }, nullptr};
  EXPECT_TRUE(io.answerBytes(0x61, &target, own));
  EXPECT_FALSE(io.answerBytes(0x70, &target, own));  // another's port
  EXPECT_FALSE(io.answerBytes(0x90, &target, own));  // nobody's
  EXPECT_EQ(io.readByte(0x60), 0x60);  // the target's own, at width 1
  EXPECT_EQ(io.readByte(0x61), 0x81);
  EXPECT_EQ(io.readByte(0x70), 0x70);
  EXPECT_EQ(io.readByte(0x90), 0xFF);
  io.writeByte(0x60, 0x12);
  io.writeByte(0x61, 0x34);
  io.writeByte(0x90, 0x56);
  EXPECT_EQ(target.reads, (std::vector<std::pair<uint16_t, int>>{{0x60, 1}}));
  EXPECT_EQ(target.writes, (std::vector<std::pair<uint16_t, int>>{{0x60, 1}}));
  EXPECT_EQ(handled, (std::vector<std::pair<uint16_t, uint8_t>>{{0x61, 0x34}}));
  // Given back: nobody answers; claimed again: the new holder's own answer.
  io.release(0x60, 0x63, &target);
  EXPECT_EQ(io.readByte(0x61), 0xFF);
  io.writeByte(0x61, 0x78);
  EXPECT_EQ(handled.size(), 1u);
  ASSERT_TRUE(io.claim(0x61, 0x61, &other, "other"));
  EXPECT_EQ(io.readByte(0x61), 0x61);
  EXPECT_EQ(other.reads, (std::vector<std::pair<uint16_t, int>>{{0x70, 1}, {0x61, 1}}));
}

}  // namespace
