// The video BIOS emulator on small hand-assembled ROM handlers: every port and
// memory access arrives at the bus with its width and value, registers travel
// both ways, and a ROM that misbehaves ends with one error line, never a hang.
#include "platform/linux/x86_bios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

struct Access {
  char kind;  // 'i', 'o', 'r', 'w'
  uint32_t address;
  int width;
  uint32_t value;
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << a.kind << " 0x" << std::hex << a.address << " w" << std::dec << a.width << " = 0x" << std::hex
            << a.value << std::dec;
}

// One megabyte of memory (RAM zero, ROM area erased to 0xFF) and ports that
// answer by width; every access is logged and checked against the megabyte.
class FakeBus : public plat::BiosBus {
 public:
  FakeBus() : memory(0x100000, 0) { std::fill(memory.begin() + 0xC0000, memory.end(), 0xFF); }

  uint32_t in(uint16_t port, int width) override {
    const uint32_t value = width == 1 ? 0x5A : width == 2 ? 0x1234 : 0xCAFEF00D;
    ports.push_back({'i', port, width, value});
    return value;
  }
  void out(uint16_t port, int width, uint32_t value) override { ports.push_back({'o', port, width, value}); }
  uint32_t read(uint32_t physical, int width) override {
    EXPECT_LE(physical + width, memory.size()) << "read beyond the first megabyte";
    uint32_t value = 0;
    for (int i = 0; i < width && physical + i < memory.size(); ++i) value |= uint32_t(memory[physical + i]) << (8 * i);
    return value;
  }
  void write(uint32_t physical, int width, uint32_t value) override {
    EXPECT_LE(physical + width, memory.size()) << "write beyond the first megabyte";
    writes.push_back({'w', physical, width, value});
    for (int i = 0; i < width && physical + i < memory.size(); ++i) memory[physical + i] = uint8_t(value >> (8 * i));
  }

  void setVector(uint8_t vector, uint16_t segment, uint16_t offset) {
    std::memcpy(&memory[vector * 4], &offset, 2);
    std::memcpy(&memory[vector * 4 + 2], &segment, 2);
  }
  void place(uint32_t physical, std::initializer_list<uint8_t> code) {
    std::copy(code.begin(), code.end(), memory.begin() + physical);
  }

  std::vector<uint8_t> memory;
  std::vector<Access> ports;
  std::vector<Access> writes;
};

bool run(FakeBus& bus, plat::BiosRegs& regs, std::string& error, plat::BiosLimits limits = {}) {
  return plat::runBiosInterrupt(bus, 0x10, regs, error, limits);
}

TEST(X86Bios, PortAccessesArriveWithTheirWidthAndValueAndRegistersComeBack) {
  FakeBus bus;
  bus.setVector(0x10, 0xC000, 0x0100);
  bus.place(0xC0100, {
                         0xEE,                                // out dx, al   (the caller's DX and AL)
                         0xBA, 0xC4, 0x03,                    // mov dx, 0x3C4
                         0xB0, 0x12,                          // mov al, 0x12
                         0xEE,                                // out dx, al
                         0xB8, 0xEF, 0xBE,                    // mov ax, 0xBEEF
                         0xEF,                                // out dx, ax
                         0x66, 0xB8, 0x78, 0x56, 0x34, 0x12,  // mov eax, 0x12345678
                         0x66, 0xEF,                          // out dx, eax
                         0xE6, 0x80,                          // out 0x80, al
                         0xED,                                // in ax, dx
                         0x66, 0xED,                          // in eax, dx
                         0xEC,                                // in al, dx
                         0xB4, 0x4F,                          // mov ah, 0x4F
                         0x89, 0xD9,                          // mov cx, bx
                         0xCF,                                // iret
                     });
  plat::BiosRegs regs{.ax = 0x0011, .bx = 0x0030, .cx = 0, .dx = 0x3D4};
  std::string error;
  ASSERT_TRUE(run(bus, regs, error)) << error;
  EXPECT_EQ(error, "");

  const std::vector<Access> expected = {
      {'o', 0x3D4, 1, 0x11},       {'o', 0x3C4, 1, 0x12}, {'o', 0x3C4, 2, 0xBEEF}, {'o', 0x3C4, 4, 0x12345678},
      {'o', 0x80, 1, 0x78},        {'i', 0x3C4, 2, 0x1234}, {'i', 0x3C4, 4, 0xCAFEF00D}, {'i', 0x3C4, 1, 0x5A},
  };
  EXPECT_EQ(bus.ports, expected);
  EXPECT_EQ(regs.ax, 0x4F5A);
  EXPECT_EQ(regs.bx, 0x0030);
  EXPECT_EQ(regs.cx, 0x0030);
  EXPECT_EQ(regs.dx, 0x3C4);

  // The only memory written is the interrupt frame on the stack below 0000:7000.
  for (const Access& w : bus.writes) {
    EXPECT_GE(w.address, 0x7000u - 6) << w;
    EXPECT_LT(w.address, 0x7000u) << w;
  }
}

TEST(X86Bios, MemoryAccessesGoThroughTheBusWhereverTheStackIs) {
  FakeBus bus;
  bus.setVector(0x10, 0xC000, 0x0200);
  bus.memory[0x410] = 0x99;
  bus.place(0xC0200, {
                         0xB8, 0x40, 0x00,                          // mov ax, 0x0040
                         0x8E, 0xD8,                                // mov ds, ax
                         0xC6, 0x06, 0x49, 0x00, 0x03,              // mov byte [0x49], 3
                         0xB8, 0x00, 0xB8,                          // mov ax, 0xB800
                         0x8E, 0xC0,                                // mov es, ax
                         0x26, 0xC7, 0x06, 0x00, 0x00, 0x41, 0x07,  // mov word es:[0], 0x0741
                         0xA0, 0x10, 0x00,                          // mov al, [0x10]
                         0xCF,                                      // iret
                     });
  plat::BiosRegs regs;
  std::string error;
  const plat::BiosLimits limits{.stackSegment = 0x1000, .stackTop = 0x0100};
  ASSERT_TRUE(run(bus, regs, error, limits)) << error;
  EXPECT_EQ(regs.ax, 0xB899);
  EXPECT_EQ(regs.ds, 0x0040);
  EXPECT_EQ(regs.es, 0xB800);

  const std::vector<Access> expected = {
      {'w', 0x100FE, 2, 0x0202}, {'w', 0x100FC, 2, 0x0000}, {'w', 0x100FA, 2, 0x0600},  // the frame
      {'w', 0x00449, 1, 0x03},   {'w', 0xB8000, 2, 0x0741},
  };
  EXPECT_EQ(bus.writes, expected);
}

TEST(X86Bios, ASoftwareInterruptOfTheRomGoesThroughTheTable) {
  FakeBus bus;
  bus.setVector(0x10, 0xC000, 0x0700);
  bus.place(0xC0700, {0xCD, 0x15, 0xCF});        // int 15h; iret
  bus.place(0xC0800, {0xBB, 0x34, 0x12, 0xCF});  // mov bx, 0x1234; iret
  plat::BiosRegs regs;
  std::string error;
  ASSERT_FALSE(run(bus, regs, error));
  EXPECT_EQ(error, "int 10h: the ROM called int 15h, ROM not initialised by firmware (vector 0000:0000)");
  EXPECT_EQ(regs.bx, 0);

  bus.setVector(0x15, 0xC000, 0x0800);
  ASSERT_TRUE(run(bus, regs, error)) << error;
  EXPECT_EQ(regs.bx, 0x1234);
}

// Table entries that no firmware set up: nothing runs, no port is touched,
// the registers stay as they were.
TEST(X86Bios, AVectorPointingNowhereIsRefused) {
  struct Case {
    uint16_t segment, offset;
    const char* error;
  };
  const Case cases[] = {
      {0x0000, 0x0000, "int 10h: ROM not initialised by firmware (vector 0000:0000)"},
      {0x0000, 0x0100, "int 10h: ROM not initialised by firmware (vector 0000:0100)"},
      {0xA000, 0x0000, "int 10h: ROM not initialised by firmware (vector A000:0000)"},
      {0xB800, 0x0010, "int 10h: ROM not initialised by firmware (vector B800:0010)"},
      {0xFFFF, 0x0010, "int 10h: ROM not initialised by firmware (vector FFFF:0010)"},
      {0xC000, 0x0900, "int 10h: ROM not initialised by firmware (vector C000:0900 holds FF FF)"},
      {0x2000, 0x0000, "int 10h: ROM not initialised by firmware (vector 2000:0000 holds 00 00)"},
  };
  for (const Case& c : cases) {
    FakeBus bus;
    bus.setVector(0x10, c.segment, c.offset);
    plat::BiosRegs regs{.ax = 0x0003, .bx = 0x1111, .cx = 0x2222, .dx = 0x3333};
    std::string error;
    EXPECT_FALSE(run(bus, regs, error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(bus.ports.empty());
    EXPECT_TRUE(bus.writes.empty());
    EXPECT_EQ(regs.ax, 0x0003);
    EXPECT_EQ(regs.dx, 0x3333);
  }
}

// Handlers that never come back end with one line, within their budget.
TEST(X86Bios, AMisbehavingRomEndsWithOneError) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    plat::BiosLimits limits;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"endless loop",
       {0xEB, 0xFE},
       {.maxInstructions = 10000},
       "int 10h: no return from the ROM after 10000 instructions (at C000:0400)"},
      {"endless loop, out of time",
       {0xEB, 0xFE},
       {.maxInstructions = ~0ull, .maxSeconds = 1},
       "int 10h: no return from the ROM within 1 s (at C000:0400)"},
      {"invalid opcode", {0x90, 0x0F, 0xFF}, {}, "int 10h: CPU exception 6 at C000:0401"},
      {"halt", {0xFA, 0xF4}, {}, "int 10h: the ROM halted at C000:0402"},
      {"32-bit address above 1 MB",
       {0x66, 0xBE, 0x00, 0x00, 0x20, 0x00, 0x67, 0x8A, 0x06, 0xCF},  // mov esi, 0x200000; mov al, [esi]; iret
       {},
       "int 10h: the ROM accessed memory at 0x00200000, above the first megabyte"},
      {"return with a different stack",
       {0x58, 0x58, 0x58, 0xCF},  // pop the frame away, then iret on whatever lies above it
       {.maxInstructions = 10000},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBus bus;
    bus.setVector(0x10, 0xC000, 0x0400);
    std::copy(c.code.begin(), c.code.end(), bus.memory.begin() + 0xC0400);
    plat::BiosRegs regs{.ax = 0x0003};
    std::string error;
    EXPECT_FALSE(run(bus, regs, error, c.limits));
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(regs.ax, 0x0003);
  }
}

}  // namespace
