// A real-mode software interrupt (the video BIOS's int 10h) run in an x86
// emulator instead of on the CPU.
//
// Under Linux the program cannot drop to real mode, so the board's own ROM
// code is interpreted. The emulated code sees nothing of the host: every port
// access and every access to the first megabyte (interrupt table, BIOS data
// area, legacy video memory, the ROM itself, the stack used for the call) goes
// to a BiosBus that the caller provides, with its exact width and value. An
// access above the first megabyte stops the run with an error instead.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// What the emulated code reaches. Widths are in bytes: 1, 2 or 4.
struct BiosBus {
  virtual uint32_t in(uint16_t port, int width) = 0;
  virtual void out(uint16_t port, int width, uint32_t value) = 0;
  // `physical` + `width` never exceeds 0x100000.
  virtual uint32_t read(uint32_t physical, int width) = 0;
  virtual void write(uint32_t physical, int width, uint32_t value) = 0;
  virtual ~BiosBus() = default;
};

// Registers handed to the interrupt and read back after its IRET.
struct BiosRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  uint16_t flags = 0;  // out only: the flags the handler returned with
};

// How far a call may go, and where it runs. The stack (growing down from
// stackSegment:stackTop) lies in low memory that the bus backs; the return
// address pushed for the handler's IRET is returnSegment:returnOffset, which
// is never executed: reaching it with the stack back at its top ends the run.
struct BiosLimits {
  uint64_t maxInstructions = 100'000'000;
  unsigned maxSeconds = 5;
  uint16_t stackSegment = 0x0000;
  uint16_t stackTop = 0x7000;
  uint16_t returnSegment = 0x0000;
  uint16_t returnOffset = 0x0600;
};

// Runs interrupt `vector` through the handler the bus's interrupt table names.
// On success `regs` holds the registers after the handler's IRET. On failure
// (table entry pointing nowhere, ROM that never returns, CPU exception, HLT,
// access above 1 MB) returns false with one line in `error`; `regs` is then
// unchanged.
bool runBiosInterrupt(BiosBus& bus, uint8_t vector, BiosRegs& regs, std::string& error,
                      const BiosLimits& limits = {});

}  // namespace plat
