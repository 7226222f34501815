#include "platform/linux/sysfs_files.h"

#include <cstdio>
#include <sstream>

namespace plat::linuxhw {

namespace {

std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

bool parseFunctionName(const std::string& name, unsigned& domain, Function& f) {
  unsigned bus = 0, device = 0, function = 0;
  char tail = 0;
  if (name.size() != 12) return false;
  if (std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function, &tail) != 4) return false;
  if (device > 31 || function > 7) return false;
  f.bus = static_cast<uint8_t>(bus);
  f.device = static_cast<uint8_t>(device);
  f.function = static_cast<uint8_t>(function);
  return true;
}

std::string parseResources(const std::string& text, Function& f) {
  constexpr unsigned long long kIoResource = 0x100, kUnsetResource = 0x20000000;
  std::stringstream lines(text);
  std::string line;
  for (int i = 0; i < 7 && std::getline(lines, line); ++i) {
    unsigned long long start = 0, end = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3) continue;
    Resource r{start, end, (flags & kIoResource) != 0};
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    if (end < start) return where + "end " + hex(end) + " before start " + hex(start);
    // A BAR the kernel could not place shows its size from 0, or is marked
    // unset: it decodes nothing the program may reach.
    if (start == 0 || (flags & kUnsetResource)) r = Resource{};
    if (i == 6 && r.size() > kMaxRomBytes)
      return where + "a ROM of " + hex(r.size()) + " bytes, more than the " + hex(kMaxRomBytes) + " a ROM can have";
    if (i < 6) f.bars[i] = r;
    else f.rom = r;
  }
  return {};
}

uint32_t configValue(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace plat::linuxhw
