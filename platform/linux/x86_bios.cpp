// Runs a real-mode interrupt handler in libx86emu with every memory and port
// access routed to a BiosBus.
//
// No code of our own is placed in the emulated memory: the interrupt frame is
// pushed onto the stack by hand (caller flags, then a return address that is
// never executed), CS:IP is loaded from the interrupt table, and the run ends
// when the handler's IRET lands on that return address with the stack back at
// its top. Every instruction passes the code check, which is also where the
// instruction budget is counted.
#include "platform/linux/x86_bios.h"

#include <x86emu.h>

#include <cstdio>
#include <memory>

namespace plat {
namespace {

constexpr uint32_t kMegabyte = 0x100000;

struct Run {
  BiosBus* bus;
  const BiosLimits* limits;
  uint8_t vector;
  bool returned = false;
  bool failed = false;
  std::string error;
};

Run& runOf(x86emu_t* emu) { return *static_cast<Run*>(emu->_private); }

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string prefix(uint8_t vector) { return "int " + hex(vector, 2) + "h: "; }

void fail(x86emu_t* emu, const std::string& why) {
  Run& run = runOf(emu);
  if (!run.failed) {
    run.failed = true;
    run.error = prefix(run.vector) + why;
  }
  x86emu_stop(emu);
}

int widthOf(unsigned type) {
  switch (type & 0xFF) {
    case X86EMU_MEMIO_16: return 2;
    case X86EMU_MEMIO_32: return 4;
    default: return 1;  // X86EMU_MEMIO_8 and X86EMU_MEMIO_8_NOPERM
  }
}

unsigned busAccess(x86emu_t* emu, u32 address, u32* value, unsigned type) {
  Run& run = runOf(emu);
  const int width = widthOf(type);
  const unsigned kind = type & ~0xFFu;
  if (kind == X86EMU_MEMIO_I) {
    *value = run.bus->in(static_cast<uint16_t>(address), width);
    return 0;
  }
  if (kind == X86EMU_MEMIO_O) {
    run.bus->out(static_cast<uint16_t>(address), width, *value);
    return 0;
  }
  if (address >= kMegabyte || kMegabyte - address < static_cast<uint32_t>(width)) {
    *value = 0xFFFFFFFFu;
    fail(emu, "the ROM accessed memory at 0x" + hex(address, 8) + ", above the first megabyte");
    return 1;
  }
  if (kind == X86EMU_MEMIO_W) {
    run.bus->write(address, width, *value);
  } else {
    *value = run.bus->read(address, width);  // data reads and instruction fetches alike
  }
  return 0;
}

// The far pointer in interrupt table entry `vector`, or why it cannot be a
// handler set up by firmware. A handler lies in RAM above the table and BIOS
// data area or in the ROM area, and does not start with erased or empty bytes.
bool vectorTarget(BiosBus& bus, uint8_t vector, uint16_t& segment, uint16_t& offset, std::string& why) {
  offset = static_cast<uint16_t>(bus.read(vector * 4u, 2));
  segment = static_cast<uint16_t>(bus.read(vector * 4u + 2, 2));
  const uint32_t linear = segment * 16u + offset;
  const bool inRam = linear >= 0x500 && linear < 0xA0000;
  const bool inRom = linear >= 0xC0000 && linear + 1 < kMegabyte;
  why = "ROM not initialised by firmware (vector " + hex(segment, 4) + ":" + hex(offset, 4);
  if (!inRam && !inRom) {
    why += ")";
    return false;
  }
  const uint32_t first = bus.read(linear, 1) & 0xFF, second = bus.read(linear + 1, 1) & 0xFF;
  if (first == second && (first == 0x00 || first == 0xFF)) {
    why += " holds " + hex(first, 2) + " " + hex(second, 2) + ")";
    return false;
  }
  return true;
}

// Software interrupts the ROM issues itself go through the same table, once
// their entry is plausible; CPU exceptions end the run.
int interrupt(x86emu_t* emu, u8 number, unsigned type) {
  Run& run = runOf(emu);
  if (type & INTR_TYPE_FAULT) {
    fail(emu, "CPU exception " + std::to_string(number) + " at " + hex(emu->x86.saved_cs, 4) + ":" +
                  hex(emu->x86.saved_eip & 0xFFFF, 4));
    return 1;
  }
  uint16_t segment, offset;
  std::string why;
  if (!vectorTarget(*run.bus, number, segment, offset, why)) {
    fail(emu, "the ROM called int " + hex(number, 2) + "h, " + why);
    return 1;
  }
  return 0;
}

int codeCheck(x86emu_t* emu) {
  Run& run = runOf(emu);
  const BiosLimits& limits = *run.limits;
  if (emu->x86.R_CS == limits.returnSegment && emu->x86.R_IP == limits.returnOffset &&
      emu->x86.R_SS == limits.stackSegment && emu->x86.R_SP == limits.stackTop) {
    run.returned = true;
    return 1;
  }
  return 0;
}

void push(x86emu_t* emu, uint16_t value) {
  emu->x86.R_SP = static_cast<uint16_t>(emu->x86.R_SP - 2);
  x86emu_write_word(emu, emu->x86.R_SS_BASE + emu->x86.R_SP, value);
}

void setSegment(x86emu_t* emu, int index, uint16_t value) {
  x86emu_set_seg_register(emu, emu->x86.seg + index, value);
}

void loadRegisters(x86emu_t* emu, const BiosRegs& regs, const BiosLimits& limits) {
  auto& x = emu->x86;
  x.R_EAX = regs.ax;
  x.R_EBX = regs.bx;
  x.R_ECX = regs.cx;
  x.R_EDX = regs.dx;
  x.R_ESI = regs.si;
  x.R_EDI = regs.di;
  x.R_EBP = regs.bp;
  setSegment(emu, R_DS_INDEX, regs.ds);
  setSegment(emu, R_ES_INDEX, regs.es);
  setSegment(emu, R_FS_INDEX, 0);
  setSegment(emu, R_GS_INDEX, 0);
  setSegment(emu, R_SS_INDEX, limits.stackSegment);
  x.R_ESP = limits.stackTop;
  x.R_EFLG = F_ALWAYS_ON;
}

void storeRegisters(x86emu_t* emu, BiosRegs& regs) {
  const auto& x = emu->x86;
  regs.ax = x.R_AX;
  regs.bx = x.R_BX;
  regs.cx = x.R_CX;
  regs.dx = x.R_DX;
  regs.si = x.R_SI;
  regs.di = x.R_DI;
  regs.bp = x.R_BP;
  regs.ds = x.R_DS;
  regs.es = x.R_ES;
  regs.flags = static_cast<uint16_t>(x.R_FLG);
}

struct EmuDone {
  void operator()(x86emu_t* emu) const { x86emu_done(emu); }
};

}  // namespace

bool runBiosInterrupt(BiosBus& bus, uint8_t vector, BiosRegs& regs, std::string& error,
                      const BiosLimits& limits) {
  uint16_t segment, offset;
  std::string why;
  if (!vectorTarget(bus, vector, segment, offset, why)) {
    error = prefix(vector) + why;
    return false;
  }
  std::unique_ptr<x86emu_t, EmuDone> emu(x86emu_new(0, 0));
  if (!emu) {
    error = prefix(vector) + "the x86 emulator could not be created";
    return false;
  }
  Run run{.bus = &bus, .limits = &limits, .vector = vector, .error = {}};
  emu->_private = &run;
  x86emu_set_memio_handler(emu.get(), busAccess);
  x86emu_set_intr_handler(emu.get(), interrupt);
  x86emu_set_code_handler(emu.get(), codeCheck);

  loadRegisters(emu.get(), regs, limits);
  // The frame an INT instruction leaves: flags, CS, IP; IF and TF cleared.
  push(emu.get(), F_ALWAYS_ON | F_IF);
  push(emu.get(), limits.returnSegment);
  push(emu.get(), limits.returnOffset);
  setSegment(emu.get(), R_CS_INDEX, segment);
  emu->x86.R_EIP = offset;

  emu->max_instr = limits.maxInstructions;
  emu->timeout = limits.maxSeconds;
  const unsigned stop = x86emu_run(emu.get(), X86EMU_RUN_MAX_INSTR | X86EMU_RUN_TIMEOUT);
  if (run.failed) {
    error = run.error;
    return false;
  }
  if (!run.returned) {
    const auto& x = emu->x86;
    const std::string where = hex(x.R_CS, 4) + ":" + hex(x.R_IP, 4);
    if (stop & X86EMU_RUN_MAX_INSTR)
      why = "no return from the ROM after " + std::to_string(limits.maxInstructions) + " instructions (at " + where + ")";
    else if (stop & X86EMU_RUN_TIMEOUT)
      why = "no return from the ROM within " + std::to_string(limits.maxSeconds) + " s (at " + where + ")";
    else
      why = "the ROM halted at " + where;
    error = prefix(vector) + why;
    return false;
  }
  storeRegisters(emu.get(), regs);
  return true;
}

}  // namespace plat
