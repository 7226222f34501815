// PC platform services used by both diagnostics.
//
// The programs were written for a DOS extender; here every service they need
// sits behind one table of functions per platform (the simulated bench, real
// Linux hardware). The table is chosen once at start from DIAG_PLATFORM.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// A mapped physical window. 0 is the null handle; kLowMemory reaches the first
// megabyte directly, with offset = physical address.
using Handle = uint16_t;
constexpr Handle kLowMemory = 1;

// Registers of a 32-bit far call into firmware; carry reports failure.
struct Regs32 {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  bool carry = false;
};

struct DateTime {
  int day, month, year, hour, minute, second;
};

using IrqHandler = void (*)();

struct RunInfo;

// Status for a platform that cannot be set up: outside every status the
// diagnostics define.
constexpr int kSetupFailed = 70;

// Ends the run for a set-up the platform cannot serve, or a program fault it
// caught: "program: line" on standard error, the line kept for the run
// report's message, and status kSetupFailed.
[[noreturn]] void refuse(const char* program, const std::string& line);
// The line the run was refused with; empty while it was not.
const std::string& refusal();

struct Ops {
  const char* name = nullptr;
  // Set the platform up; on failure fill `error` with one line.
  bool (*start)(const char* program, std::string& error) = nullptr;
  // Called once at process exit.
  void (*finish)() = nullptr;

  uint8_t (*inByte)(uint16_t port) = nullptr;
  uint16_t (*inWord)(uint16_t port) = nullptr;
  uint32_t (*inDword)(uint16_t port) = nullptr;
  void (*outByte)(uint16_t port, uint8_t value) = nullptr;
  void (*outWord)(uint16_t port, uint16_t value) = nullptr;
  void (*outDword)(uint16_t port, uint32_t value) = nullptr;

  // Physical windows: a handle, a mapping of [physical, physical + size) on it,
  // its base, and its release.
  Handle (*allocHandle)() = nullptr;
  int (*mapPhysical)(Handle h, uint32_t physical, uint32_t size) = nullptr;
  uint32_t (*physicalBase)(Handle h) = nullptr;
  int (*freeHandle)(Handle h) = nullptr;
  uint8_t (*peekByte)(Handle h, uint32_t offset) = nullptr;
  uint16_t (*peekWord)(Handle h, uint32_t offset) = nullptr;
  uint32_t (*peekDword)(Handle h, uint32_t offset) = nullptr;
  void (*pokeByte)(Handle h, uint32_t offset, uint8_t value) = nullptr;
  void (*pokeWord)(Handle h, uint32_t offset, uint16_t value) = nullptr;
  void (*pokeDword)(Handle h, uint32_t offset, uint32_t value) = nullptr;
  // String operations over a window, optional: the same dword accesses, in
  // the same order, as the single calls they stand for. pokeDwords writes
  // `n` dwords from `values` at offset, offset + 4, ...; peekDwords reads
  // `n` dwords from there into `values`; compareDwords reads
  // from offset on until a dword differs from `expected` under `mask` (that
  // one is the last read, its value in *found) and returns how many matched.
  void (*pokeDwords)(Handle h, uint32_t offset, const uint32_t* values, uint32_t n) = nullptr;
  void (*peekDwords)(Handle h, uint32_t offset, uint32_t* values, uint32_t n) = nullptr;
  uint32_t (*compareDwords)(Handle h, uint32_t offset, const uint32_t* expected, uint32_t n, uint32_t mask,
                            uint32_t* found) = nullptr;

  // Conventional memory that a bus master can reach (physical = linear < 1 MB),
  // in whole 16-byte paragraphs (a request is rounded up), in address order,
  // never overlapping. Failures return the DOS error: 8 when the memory does
  // not suffice, with the largest size to be had in `largest` (bytes; may be
  // null), 9 for a selector that is no such block.
  int (*allocDosBuffer)(uint32_t bytes, uint16_t* segment, Handle* selector, uint32_t* largest) = nullptr;
  int (*freeDosBuffer)(Handle selector) = nullptr;
  // Grows or shrinks a block where it lies.
  int (*resizeDosBuffer)(Handle selector, uint32_t bytes, uint32_t* largest) = nullptr;
  int (*segmentBase)(Handle selector, uint32_t* base) = nullptr;

  // Firmware.
  uint16_t (*callBiosInterrupt)(uint8_t interrupt, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) = nullptr;
  void (*farCall32)(uint32_t entry, Regs32& regs) = nullptr;

  // Interrupts.
  void (*disableInterrupts)() = nullptr;
  void (*enableInterrupts)() = nullptr;
  int (*setIrqEnabled)(int irq, int mode) = nullptr;
  // Installs `handler` on interrupt vector `vector` and returns the previous
  // one. Hardware interrupt lines arrive on the vectors the PC's interrupt
  // controllers are set up with: lines 0..7 on 0x08..0x0F, 8..15 on 0x70..0x77.
  IrqHandler (*installIrqHandler)(IrqHandler handler, int vector) = nullptr;

  // Pictures for a person to look at (spectra of what was recorded): whether
  // the platform keeps them, and a named one to keep. Optional.
  bool (*wantsSnapshots)() = nullptr;
  void (*saveSnapshot)(const char* name, const std::string& content) = nullptr;

  // Console and clocks.
  int (*readKeyEcho)() = nullptr;  // the key, or -1 at the end of input
  DateTime (*now)() = nullptr;
  uint64_t (*microseconds)() = nullptr;  // monotonic
  void (*delayMicroseconds)(uint64_t us) = nullptr;

  // What a run's report asks of the platform (run_info.h). Optional.
  void (*describeRun)(RunInfo& info) = nullptr;
};

// The provider in use; set by start() or useOps().
extern const Ops* ops;

// Chooses the provider from DIAG_PLATFORM and sets it up. On failure prints
// one line on standard error and ends the process with kSetupFailed.
void start(const char* program);
// Installs a provider directly (unit tests).
void useOps(const Ops* provider);
// The provider of that name, or none.
const Ops* findProvider(const char* name);
// The first service a provider leaves empty (the snapshot pair is optional),
// or none: such a provider is refused at start.
const char* missingEntry(const Ops& provider);

inline uint8_t inByte(uint16_t p) { return ops->inByte(p); }
inline uint16_t inWord(uint16_t p) { return ops->inWord(p); }
inline uint32_t inDword(uint16_t p) { return ops->inDword(p); }
inline void outByte(uint16_t p, uint8_t v) { ops->outByte(p, v); }
inline void outWord(uint16_t p, uint16_t v) { ops->outWord(p, v); }
inline void outDword(uint16_t p, uint32_t v) { ops->outDword(p, v); }

inline Handle allocHandle() { return ops->allocHandle(); }
inline int mapPhysical(Handle h, uint32_t phys, uint32_t size) { return ops->mapPhysical(h, phys, size); }
inline uint32_t physicalBase(Handle h) { return ops->physicalBase(h); }
inline int freeHandle(Handle h) { return ops->freeHandle(h); }
inline uint8_t peekByte(Handle h, uint32_t o) { return ops->peekByte(h, o); }
inline uint16_t peekWord(Handle h, uint32_t o) { return ops->peekWord(h, o); }
inline uint32_t peekDword(Handle h, uint32_t o) { return ops->peekDword(h, o); }
inline void pokeByte(Handle h, uint32_t o, uint8_t v) { ops->pokeByte(h, o, v); }
inline void pokeWord(Handle h, uint32_t o, uint16_t v) { ops->pokeWord(h, o, v); }
inline void pokeDword(Handle h, uint32_t o, uint32_t v) { ops->pokeDword(h, o, v); }
// The string operations one access at a time (a provider without them).
void pokeDwordsEach(Handle h, uint32_t offset, const uint32_t* values, uint32_t n);
void peekDwordsEach(Handle h, uint32_t offset, uint32_t* values, uint32_t n);
uint32_t compareDwordsEach(Handle h, uint32_t offset, const uint32_t* expected, uint32_t n, uint32_t mask,
                           uint32_t* found);
inline void pokeDwords(Handle h, uint32_t o, const uint32_t* v, uint32_t n) {
  ops->pokeDwords ? ops->pokeDwords(h, o, v, n) : pokeDwordsEach(h, o, v, n);
}
inline void peekDwords(Handle h, uint32_t o, uint32_t* v, uint32_t n) {
  ops->peekDwords ? ops->peekDwords(h, o, v, n) : peekDwordsEach(h, o, v, n);
}
inline uint32_t compareDwords(Handle h, uint32_t o, const uint32_t* expected, uint32_t n, uint32_t mask,
                              uint32_t* found) {
  return ops->compareDwords ? ops->compareDwords(h, o, expected, n, mask, found)
                            : compareDwordsEach(h, o, expected, n, mask, found);
}

inline int allocDosBuffer(uint32_t bytes, uint16_t* seg, Handle* sel, uint32_t* largest = nullptr) {
  return ops->allocDosBuffer(bytes, seg, sel, largest);
}
inline int freeDosBuffer(Handle sel) { return ops->freeDosBuffer(sel); }
inline int resizeDosBuffer(Handle sel, uint32_t bytes, uint32_t* largest = nullptr) {
  return ops->resizeDosBuffer(sel, bytes, largest);
}
inline int segmentBase(Handle sel, uint32_t* base) { return ops->segmentBase(sel, base); }

inline uint16_t callBiosInterrupt(uint8_t i, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  return ops->callBiosInterrupt(i, ax, bx, cx, dx);
}
inline void farCall32(uint32_t entry, Regs32& r) { ops->farCall32(entry, r); }

inline void disableInterrupts() { ops->disableInterrupts(); }
inline void enableInterrupts() { ops->enableInterrupts(); }
inline int setIrqEnabled(int irq, int mode) { return ops->setIrqEnabled(irq, mode); }
inline IrqHandler installIrqHandler(IrqHandler h, int vector) { return ops->installIrqHandler(h, vector); }

inline bool wantsSnapshots() { return ops->wantsSnapshots && ops->wantsSnapshots(); }
inline void saveSnapshot(const char* name, const std::string& content) {
  if (ops->saveSnapshot) ops->saveSnapshot(name, content);
}

inline int readKeyEcho() { return ops->readKeyEcho(); }
inline DateTime now() { return ops->now(); }
inline uint64_t microseconds() { return ops->microseconds(); }
inline void delayMicroseconds(uint64_t us) { ops->delayMicroseconds(us); }

}  // namespace plat
