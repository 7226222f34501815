/*
 * Settles what attached devices claim and carries out the machine's less direct accesses. While
 * the machine is built, each Attachment method tries its claim on a bus or a table of the Machine,
 * and a conflict goes through refuse() with the text of both sides. Interrupt lines and their
 * controller may come in either order, since lines wait in pendingLines_ until the controller is
 * known. At run time, slow memory accesses and firmware calls charge the clock here, while
 * configuration accesses charge nothing.
 */
#include "bench/core/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bench {

void Attachment::refuse(const std::string& what) {
  // The reason marks a refusal as recorded, so later ones are dropped and the first stays.
  if (m_.buildError_.reason.empty()) m_.buildError_ = {owner_, what};
}

namespace {
std::string portRange(uint16_t first, uint16_t last) {
  char text[40];
  if (first == last) std::snprintf(text, sizeof text, "port 0x%04x", first);
  else std::snprintf(text, sizeof text, "ports 0x%04x..0x%04x", first, last);
  return text;
}
std::string pciAddress(int bus, int device, int function) {
  char text[24];
  std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, device, function);
  return text;
}
std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, v);
  return text;
}
}  // namespace

void Attachment::ports(uint16_t first, uint16_t last, IoTarget* target, int widest) {
  if (m_.io.claim(first, last, target, owner_, widest)) return;
  // The counter is wider than a port number: with `last` at 0xFFFF a 16-bit one would wrap to 0
  // and never end the loop.
  for (uint32_t p = first; p <= last; ++p)
    if (m_.io.at(static_cast<uint16_t>(p)))
      return refuse(portRange(first, last) + " overlap " + m_.io.ownerOf(static_cast<uint16_t>(p)) + " at " +
                    portRange(static_cast<uint16_t>(p), static_cast<uint16_t>(p)));
}

void Attachment::portBytes(uint16_t port, const IoTarget* target, BytePort bytes) {
  m_.io.answerBytes(port, target, bytes);
}

void Attachment::region(MemRegion& region) {
  if (const MemRegion* other = m_.mem.overlapping(region)) {
    // The refusal carries this device's name separately, so the text is made from a copy without
    // an owner and the caller's region stays as it was.
    MemRegion named = region;
    named.owner.clear();
    return refuse(named.describe() + " overlaps " + other->describe());
  }
  m_.mem.add(&region, owner_);
}

void Attachment::function(int bus, int device, int function, PciFunction* fn) {
  if (!m_.pci.attach(bus, device, function, fn, owner_))
    refuse("PCI address " + pciAddress(bus, device, function) + " taken by " + m_.pci.ownerOf(bus, device, function));
}

void Attachment::firmwareEntry(uint32_t address, FirmwareEntry entry) {
  // emplace leaves an existing entry alone, so on a duplicate the first handler stays and `it`
  // leads to its owner.
  auto [it, fresh] = m_.firmwareEntries_.emplace(address, std::make_pair(std::move(entry), owner_));
  if (!fresh) refuse("firmware entry " + hex(address, 5) + " taken by " + it->second.second);
}

void Attachment::softwareInterrupt(uint8_t vector, InterruptService service) {
  auto [it, fresh] = m_.interruptServices_.emplace(vector, std::make_pair(std::move(service), owner_));
  if (!fresh) refuse("interrupt " + hex(vector, 2) + " service taken by " + it->second.second);
}

void Attachment::interruptOutput(InterruptLine& line, int input) {
  // An unrouted line keeps no controller, so its set() just records the level.
  if (input < 0) return;
  for (const auto& [taken, owner] : m_.interruptInputs_)
    if (taken == input) return refuse("interrupt line " + std::to_string(input) + " taken by " + owner);
  m_.interruptInputs_.emplace_back(input, owner_);
  line.input_ = input;
  if (m_.controller_) line.controller_ = m_.controller_;
  else m_.pendingLines_.push_back(&line);
}

void Attachment::interruptController(InterruptController& controller) {
  if (m_.controller_) return refuse("a second interrupt controller (the first is " + m_.controllerOwner_ + ")");
  m_.controller_ = &controller;
  m_.controllerOwner_ = owner_;
  // Each waiting line got its input number when it was queued; only the controller pointer is
  // still to be filled in.
  for (InterruptLine* line : m_.pendingLines_) line->controller_ = &controller;
  m_.pendingLines_.clear();
}

void Machine::powerOnReset() {
  // The clock goes first: it drops all pending events, including those the devices schedule in
  // their powerOn() below.
  clock.powerOn();
  setInterruptRequest(false);  // until the interrupt controller says otherwise
  snapshots = 0;
  pictures.clear();
  consoleKeyAt = 0;
  // In the order attached, which is the order they scheduled their events in.
  for (const auto& device : devices_) device->powerOn();
}

std::FILE* Machine::createFile(const std::string& path, std::string& reason) {
  if (openOutput) return openOutput(path, reason);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) reason = std::strerror(errno);
  return file;
}

uint32_t Machine::memReadSlow(MemRegion* r, uint32_t address, int width) {
  // With no region the read yields all ones, yet still costs a device read.
  uint32_t v = allOnes(width);
  if (r) v = MemBus::load(*r, address, width);
  if (trace.on()) trace.mem(false, address, width, v);
  if (memObserver_) memObserver_(false, address, width, v);
  clock.advance(r ? r->readNs : kDeviceReadNs);
  return v;
}

void Machine::memWriteSlow(MemRegion* r, uint32_t address, int width, uint32_t value) {
  value &= allOnes(width);
  if (trace.on()) trace.mem(true, address, width, value);
  if (memObserver_) memObserver_(true, address, width, value);
  // The store comes before the clock moves, so a logged write bears the time the access began.
  if (r) MemBus::store(*r, address, width, value, clock.ns());
  clock.advance(r ? r->writeNs : kDeviceWriteNs);
}

uint16_t Machine::softwareInterrupt(uint8_t vector, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  if (trace.on()) trace.interrupt(vector, ax);
  // Events due during the call run before the service does. A vector without a service hands AX
  // back unchanged.
  clock.advance(kFirmwareCallNs);
  auto it = interruptServices_.find(vector);
  return it == interruptServices_.end() ? ax : it->second.first(ax, bx, cx, dx);
}

void Machine::farCall(uint32_t entry, FirmwareRegs& regs) {
  clock.advance(kFirmwareCallNs);
  auto it = firmwareEntries_.find(entry);
  if (it == firmwareEntries_.end()) {
    // Nothing at that address: the call returns at once with carry set.
    regs.carry = true;
    // Only AH is replaced: 0x12345678 becomes 0x12348178.
    regs.eax = (regs.eax & 0xFFFF00FF) | 0x8100;
  } else {
    it->second.first(regs);
  }
}

uint32_t Machine::configRead(int bus, int device, int function, int reg, int width) {
  PciFunction* f = pci.find(bus, device, function);
  uint32_t v = allOnes(width);
  // The function sees whole dwords: one byte at 0x0E reads dword 0x0C, shifted right by 16 and cut
  // to 8 bits.
  if (f) v = (f->cfgRead(static_cast<uint8_t>(reg & 0xFC)) >> (8 * (reg & 3))) & allOnes(width);
  if (trace.on()) trace.cfg(false, bus, device, function, reg, width, v);
  return v;
}

void Machine::configWrite(int bus, int device, int function, int reg, int width, uint32_t value) {
  value &= allOnes(width);
  if (trace.on()) trace.cfg(true, bus, device, function, reg, width, value);
  PciFunction* f = pci.find(bus, device, function);
  if (!f) return;
  int lane = reg & 3;
  // Two bytes at 0x06 give lane 2 and mask 1100 in binary, with the value shifted left by 16 and
  // sent to dword 0x04.
  uint8_t mask = static_cast<uint8_t>(((1u << width) - 1) << lane) & 0xF;
  f->cfgWrite(static_cast<uint8_t>(reg & 0xFC), value << (8 * lane), mask);
}

}  // namespace bench
