#include "bench/core/machine.h"

namespace bench {

Machine::Machine(BenchConfig cfg) : config(std::move(cfg)) { consoleKeys = config.consoleKeys; }

void Machine::settle() {
  for (auto& hook : afterAccess) hook();
}

uint32_t Machine::ioRead(uint16_t port, int width) {
  uint32_t v = io.read(port, width);
  trace.io(false, port, width, v);
  clock.advance(kIoAccessNs);
  settle();
  return v;
}

void Machine::ioWrite(uint16_t port, int width, uint32_t value) {
  value &= allOnes(width);
  trace.io(true, port, width, value);
  io.write(port, width, value);
  clock.advance(kIoAccessNs);
  settle();
}

uint32_t Machine::memRead(uint32_t address, int width) {
  MemRegion* r = mem.find(address);
  uint32_t v = r ? r->target->memRead(r->tag, address - r->base, width) & allOnes(width) : allOnes(width);
  trace.mem(false, address, width, v);
  if (memObserver) memObserver(false, address, width, v);
  clock.advance(r ? r->readNs : kDeviceReadNs);
  settle();
  return v;
}

void Machine::memWrite(uint32_t address, int width, uint32_t value) {
  value &= allOnes(width);
  trace.mem(true, address, width, value);
  if (memObserver) memObserver(true, address, width, value);
  MemRegion* r = mem.find(address);
  if (r) r->target->memWrite(r->tag, address - r->base, width, value);
  clock.advance(r ? r->writeNs : kDeviceWriteNs);
  settle();
}

uint16_t Machine::softwareInterrupt(uint8_t vector, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  trace.interrupt(vector, ax);
  clock.advance(kFirmwareCallNs);
  auto it = interruptServices.find(vector);
  uint16_t result = it == interruptServices.end() ? ax : it->second(ax, bx, cx, dx);
  settle();
  return result;
}

void Machine::farCall(uint32_t entry, FirmwareRegs& regs) {
  clock.advance(kFirmwareCallNs);
  auto it = firmwareEntries.find(entry);
  if (it == firmwareEntries.end()) {
    // Nothing at that address: the call returns at once with carry set.
    regs.carry = true;
    regs.eax = (regs.eax & 0xFFFF00FF) | 0x8100;
  } else {
    it->second(regs);
  }
  settle();
}

uint32_t Machine::configRead(int bus, int device, int function, int reg, int width) {
  PciFunction* f = pci.find(bus, device, function);
  uint32_t v = allOnes(width);
  if (f) v = (f->cfgRead(static_cast<uint8_t>(reg & 0xFC)) >> (8 * (reg & 3))) & allOnes(width);
  trace.cfg(false, bus, device, function, reg, width, v);
  return v;
}

void Machine::configWrite(int bus, int device, int function, int reg, int width, uint32_t value) {
  value &= allOnes(width);
  trace.cfg(true, bus, device, function, reg, width, value);
  PciFunction* f = pci.find(bus, device, function);
  if (!f) return;
  int lane = reg & 3;
  uint8_t mask = static_cast<uint8_t>(((1u << width) - 1) << lane) & 0xF;
  f->cfgWrite(static_cast<uint8_t>(reg & 0xFC), value << (8 * lane), mask);
}

}  // namespace bench
