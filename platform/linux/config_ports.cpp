/*
 * Latches what is written to the address, enable and forward registers, and turns data cycles into
 * calls on the target using those latches. The program must therefore set them up first; while a
 * mechanism is closed, its data reads give all ones and its data writes are dropped.
 */
#include "platform/linux/config_ports.h"

namespace plat::linuxhw {

namespace {
// Width 4 stands apart because shifting a 32-bit value by 32 is undefined.
uint32_t allOnes(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
}  // namespace

uint32_t ConfigPorts::read(uint16_t port, int width, ConfigTarget& target) const {
  if (port >= 0xC000) {
    if (!mechanism2Open()) return allOnes(width);
    return target.configRead(forward_, (port >> 8) & 0xF, (cse_ >> 1) & 7, port & 0xFF, width);
  }
  if (port == 0xCF8 && width == 4) return address_;
  if (port >= 0xCFC) {
    if (!(address_ & 0x80000000u)) return allOnes(width);
    // With 0x80000810 latched, port 0xCFE means bus 0, device 1, function 0, register 0x12.
    const int reg = (address_ & 0xFC) | (port & 3);
    return target.configRead((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, reg, width);
  }
  if (width == 1 && port == 0xCF8) return cse_;
  if (width == 1 && port == 0xCFA) return forward_;
  return allOnes(width);
}

void ConfigPorts::write(uint16_t port, int width, uint32_t value, ConfigTarget& target) {
  value &= allOnes(width);
  if (port >= 0xC000) {
    if (mechanism2Open()) target.configWrite(forward_, (port >> 8) & 0xF, (cse_ >> 1) & 7, port & 0xFF, width, value);
    return;
  }
  if (port == 0xCF8 && width == 4) {
    address_ = value & 0x80FFFFFCu;
    return;
  }
  if (port >= 0xCFC) {
    if (!(address_ & 0x80000000u)) return;
    const int reg = (address_ & 0xFC) | (port & 3);
    target.configWrite((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, reg, width, value);
    return;
  }
  // Mechanism 2 registers are bytes; a wider cycle writes each byte lane.
  for (int i = 0; i < width; ++i) {
    // A word written at 0xCF9 thus sets forward_ from its high byte.
    const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (port + i == 0xCF8) cse_ = b;
    if (port + i == 0xCFA) forward_ = b;
  }
}

}  // namespace plat::linuxhw
