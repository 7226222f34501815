// The default bench machine (the video board behind the AGP bridge and the
// audio accelerator) under any sequence of program accesses: port,
// configuration and memory reads and writes of every width, base-register
// rewrites, words poured into the signal processor's memories, firmware
// calls, interrupt acknowledges, and board time running on. The bench must
// neither crash, hang, nor touch host memory outside what it owns.
//
// An input costs at most kBudgetNs of board time, whatever spends it (waits
// asked for, a register write that waits out a full FIFO, an engine
// operation, the signal processor): the clock's horizon is set there, so an
// operation leaves unworked what would land later, and an event at the
// horizon ends the input. The work per input is bounded with it: at most
// max_len bytes of operations, none costing more than the budget.
//
// The machine is built once; after each input it gets a power-on reset,
// which leaves it as a new build of the bench does, at a fraction of the
// cost of building one. (Reset within the input, what the input made the
// machine allocate is given back before libFuzzer counts allocations, so
// only a real leak sends it looking for one.)
//
// Input: operations one after the other, each an op byte and its operands
// (little endian); a short last operation is dropped.
//   op bits 0-2 what, bits 3-4 width (1, 2, 4, 4), bits 5-7 base (memory ops)
//   0 port read      port:2
//   1 port write     port:2 value:4
//   2 config read    bdf:2 reg:1              (bus:8 device:5 function:3)
//   3 config write   bdf:2 reg:1 value:4
//   4 memory read    offset:4                 (address = base + offset)
//   5 memory write   offset:4 value:4
//   6 time           ns/16:2                  (at most kMaxAdvanceNs an input)
//   7 other, by bits 3-4:
//     0 interrupt acknowledge
//     1 software interrupt  vector:1 ax:2 bx:2 cx:2 dx:2
//     2 far call            entry:4 eax:4 ebx:4 ecx:4
//     3 block write         offset:4 count:1 then count dwords (base from bits 5-7)
// Bases: 0 none (absolute), then the live base registers of the video board
// (0x10, 0x14, 0x18) and of the audio accelerator (0x10, 0x14), the legacy
// VGA window and the shadow BIOS.
//
// scripts/device_seeds.py turns a bench trace into such an input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"

namespace {

constexpr uint64_t kMaxAdvanceNs = 20'000'000;  // the codec takes 5 ms to come up
constexpr uint64_t kBudgetNs = 50'000'000;      // all the board time an input may cost

// Thrown by the event at the end of an input's budget.
struct BudgetSpent {};

struct Reader {
  const uint8_t* p;
  size_t left;
  bool take(size_t n) {
    if (left < n) return false;
    left -= n;
    return true;
  }
  uint32_t le(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    p += bytes;
    return v;
  }
};

constexpr int kWidths[] = {1, 2, 4, 4};

// Where a base register of function bus:device.0 points now (0: no function).
uint32_t barOf(bench::Machine& m, int bus, int device, uint8_t reg) {
  bench::PciFunction* f = m.pci.find(bus, device, 0);
  return f ? f->cfgRead(reg) & ~0xFu : 0;
}

uint32_t base(bench::Machine& m, int which) {
  switch (which) {
    case 1: return barOf(m, 1, 0, 0x10);
    case 2: return barOf(m, 1, 0, 0x14);
    case 3: return barOf(m, 1, 0, 0x18);
    case 4: return barOf(m, 0, 9, 0x10);
    case 5: return barOf(m, 0, 9, 0x14);
    case 6: return 0xA0000;
    case 7: return 0xC0000;
    default: return 0;
  }
}

// One operation; false when the input ends inside it.
bool step(bench::Machine& m, Reader& in, uint64_t& advanced) {
  if (!in.take(1)) return false;
  const uint8_t op = static_cast<uint8_t>(in.le(1));
  const int width = kWidths[(op >> 3) & 3];
  const int which = op >> 5;
  switch (op & 7) {
    case 0:
      if (!in.take(2)) return false;
      m.ioRead(static_cast<uint16_t>(in.le(2)), width);
      return true;
    case 1: {
      if (!in.take(6)) return false;
      const auto port = static_cast<uint16_t>(in.le(2));
      m.ioWrite(port, width, in.le(4));
      return true;
    }
    case 2: case 3: {
      if (!in.take((op & 7) == 2 ? 3 : 7)) return false;
      const uint32_t bdf = in.le(2);
      const int reg = static_cast<int>(in.le(1));
      if ((op & 7) == 2) m.configRead(bdf >> 8, (bdf >> 3) & 31, bdf & 7, reg, width);
      else m.configWrite(bdf >> 8, (bdf >> 3) & 31, bdf & 7, reg, width, in.le(4));
      return true;
    }
    case 4:
      if (!in.take(4)) return false;
      m.memRead(base(m, which) + in.le(4), width);
      return true;
    case 5: {
      if (!in.take(8)) return false;
      const uint32_t address = base(m, which) + in.le(4);
      m.memWrite(address, width, in.le(4));
      return true;
    }
    case 6: {
      if (!in.take(2)) return false;
      const uint64_t ns = std::min<uint64_t>(in.le(2) * 16ull, kMaxAdvanceNs - advanced);
      advanced += ns;
      m.delay(ns);
      return true;
    }
    default: break;
  }
  switch ((op >> 3) & 3) {
    case 0:
      m.acknowledgeInterrupt();
      return true;
    case 1: {
      if (!in.take(9)) return false;
      const auto vector = static_cast<uint8_t>(in.le(1));
      const auto ax = static_cast<uint16_t>(in.le(2)), bx = static_cast<uint16_t>(in.le(2));
      const auto cx = static_cast<uint16_t>(in.le(2)), dx = static_cast<uint16_t>(in.le(2));
      m.softwareInterrupt(vector, ax, bx, cx, dx);
      return true;
    }
    case 2: {
      if (!in.take(16)) return false;
      const uint32_t entry = in.le(4);
      bench::FirmwareRegs regs;
      regs.eax = in.le(4);
      regs.ebx = in.le(4);
      regs.ecx = in.le(4);
      m.farCall(entry, regs);
      return true;
    }
    default: {
      if (!in.take(5)) return false;
      const uint32_t address = base(m, which) + in.le(4);
      const uint32_t count = in.le(1);
      for (uint32_t i = 0; i < count; ++i) {
        if (!in.take(4)) return false;
        m.memWrite(address + 4 * i, 4, in.le(4));
      }
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<bench::Machine> m = bench::buildMachine(bench::defaultBench());
  const uint64_t end = m->clock.ns() + kBudgetNs;
  m->clock.setHorizon(end);
  m->clock.schedule(end, [] { throw BudgetSpent{}; });
  Reader in{data, size};
  uint64_t advanced = 0;
  try {
    while (step(*m, in, advanced)) {
    }
  } catch (const BudgetSpent&) {
    // The input had all the board time it may have.
  }
  m->powerOnReset();
  return 0;
}
