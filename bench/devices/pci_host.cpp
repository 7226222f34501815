/*
 * Turns port cycles into configuration cycles on the machine. An earlier write leaves an address
 * (mechanism 1) or an enable byte and a bus number (mechanism 2); a later data cycle combines that
 * state with its own port number to pick the target. Reads that neither mechanism claims return
 * all ones.
 */
#include "bench/devices/pci_host.h"

namespace bench {

PciHost::PciHost(Machine& m, bool mechanism1, bool mechanism2) : m_(m), mech1_(mechanism1), mech2_(mechanism2) {}

void PciHost::attach(Attachment& to) {
  to.ports(0xCF8, 0xCFF, this);
  if (mech2_) to.ports(0xC000, 0xCFFF, this);
}

uint32_t PciHost::ioRead(uint16_t port, int width) {
  if (port >= 0xC000) {
    if (!mech2Open()) return allOnes(width);
    // Port 0xC204 with cse_ 0x12 reaches device 2, function 1, register 4.
    return m_.configRead(forward_, (port >> 8) & 0xF, (cse_ >> 1) & 7, port & 0xFF, width);
  }
  if (port == 0xCF8 && width == 4 && mech1_) return address_;
  if (port >= 0xCFC && mech1_) {
    if (!(address_ & 0x80000000u)) return allOnes(width);
    // The port's low two bits pick the byte within the addressed dword: address 0x80000840 and
    // port 0xCFE give register 0x42.
    int reg = (address_ & 0xFC) | (port & 3);
    return m_.configRead((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, reg, width);
  }
  if (mech2_ && width == 1 && port == 0xCF8) return cse_;
  if (mech2_ && width == 1 && port == 0xCFA) return forward_;
  return allOnes(width);
}

void PciHost::ioWrite(uint16_t port, int width, uint32_t value) {
  if (port >= 0xC000) {
    if (mech2Open()) m_.configWrite(forward_, (port >> 8) & 0xF, (cse_ >> 1) & 7, port & 0xFF, width, value);
    return;
  }
  if (port == 0xCF8 && width == 4 && mech1_) {
    address_ = value & 0x80FFFFFCu;
    return;
  }
  if (port >= 0xCFC && mech1_) {
    if (!(address_ & 0x80000000u)) return;
    int reg = (address_ & 0xFC) | (port & 3);
    m_.configWrite((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, reg, width, value);
    return;
  }
  if (!mech2_) return;
  // Mechanism 2 registers are bytes; a wider cycle writes each byte lane.
  for (int i = 0; i < width; ++i) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (port + i == 0xCF8) cse_ = b;
    if (port + i == 0xCFA) forward_ = b;
  }
}

}  // namespace bench
