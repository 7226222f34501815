/*
 * Formats a function's PCI address as Linux writes it, with domain 0000.
 */
#include "platform/linux/host.h"

#include <cstdio>

namespace plat::linuxhw {

std::string Function::name() const {
  char text[16];
  std::snprintf(text, sizeof text, "0000:%02x:%02x.%x", bus, device, function);
  return text;
}

}  // namespace plat::linuxhw
