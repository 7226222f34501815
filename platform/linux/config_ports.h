// The host bridge's configuration ports, decoded by the provider so that the
// program's configuration cycles never reach the real ports (the kernel owns
// them): mechanism 1 (address at 0xCF8, data at 0xCFC..0xCFF) and mechanism 2
// (enable key at 0xCF8, forward register at 0xCFA, device space
// 0xC000..0xCFFF). Each decoded cycle becomes one access of the given width
// at bus, device, function and register.
#pragma once

#include <cstdint>

namespace plat::linuxhw {

class ConfigTarget {
 public:
  virtual ~ConfigTarget() = default;
  virtual uint32_t configRead(int bus, int device, int function, int reg, int width) = 0;
  virtual void configWrite(int bus, int device, int function, int reg, int width, uint32_t value) = 0;
};

class ConfigPorts {
 public:
  static bool claims(uint16_t port) { return (port >= 0xCF8 && port <= 0xCFF) || (port >= 0xC000 && port <= 0xCFFF); }
  uint32_t read(uint16_t port, int width, ConfigTarget& target) const;
  void write(uint16_t port, int width, uint32_t value, ConfigTarget& target);

 private:
  bool mechanism2Open() const { return (cse_ & 0xF0) != 0; }
  uint32_t address_ = 0;  // mechanism 1
  uint8_t cse_ = 0;       // mechanism 2: configuration space enable
  uint8_t forward_ = 0;   // mechanism 2: bus number
};

}  // namespace plat::linuxhw
