// A fake kernel tree in a temporary folder, shaped as sysfs and /dev are:
// per function `config`, `resource`, `resourceN`, `rom`, ids, a `driver`
// link and `boot_vga`; regular files for `dev/port` and the VFIO node.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fake {

namespace fs = std::filesystem;

struct Bar {
  uint64_t start = 0, size = 0;
  bool io = false;
};

class Tree {
 public:
  Tree() {
    root_ = fs::temp_directory_path() / ("fake-sysfs-" + std::to_string(getpid()) + "-" + std::to_string(count_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sys/bus/pci/devices");
    fs::create_directories(root_ / "dev");
  }
  ~Tree() { fs::remove_all(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  std::string root() const { return root_.string(); }
  fs::path device(const std::string& name) const { return root_ / "sys/bus/pci/devices" / name; }

  // A function with its first configuration bytes (the rest zero up to
  // `configBytes`), its BARs (index = BAR number) and ROM size.
  fs::path addFunction(const std::string& name, std::vector<uint8_t> config, const std::vector<Bar>& bars = {},
                       uint64_t romSize = 0, uint64_t romStart = 0, size_t configBytes = 256) {
    fs::path d = device(name);
    fs::create_directories(d);
    config.resize(configBytes, 0);
    write(d / "config", config);
    std::string resource;
    char line[80];
    for (size_t i = 0; i < 6; ++i) {
      const Bar b = i < bars.size() ? bars[i] : Bar{};
      std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", static_cast<unsigned long long>(b.start),
                    static_cast<unsigned long long>(b.size ? b.start + b.size - 1 : 0),
                    b.size ? (b.io ? 0x101ull : 0x40200ull) : 0ull);
      resource += line;
      if (b.size && !b.io) {
        // The file maps from the page holding the BAR's first byte.
        const uint64_t inPage = b.start & 0xFFF;
        write(d / ("resource" + std::to_string(i)), std::vector<uint8_t>((inPage + b.size + 0xFFF) / 0x1000 * 0x1000, 0));
      }
    }
    std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", static_cast<unsigned long long>(romStart),
                  static_cast<unsigned long long>(romSize ? romStart + romSize - 1 : 0), romSize ? 0x46200ull : 0ull);
    resource += line;
    write(d / "resource", resource);
    return d;
  }
  void bind(const std::string& name, const std::string& driver) {
    fs::create_directories(root_ / "sys/bus/pci/drivers" / driver);
    fs::create_symlink(root_ / "sys/bus/pci/drivers" / driver, device(name) / "driver");
  }

  static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::vector<uint8_t> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path root_;
  static inline int count_ = 0;
};

// Configuration bytes of a type 0 header: ids, command, class, interrupt line.
inline std::vector<uint8_t> header(uint16_t vendor, uint16_t device, uint32_t classCode, uint16_t command = 0,
                                   uint8_t interruptLine = 0xFF, std::vector<uint32_t> bars = {}) {
  std::vector<uint8_t> c(64, 0);
  auto put = [&](size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) c[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, vendor, 2);
  put(2, device, 2);
  put(4, command, 2);
  put(8, classCode << 8 | 1, 4);
  for (size_t i = 0; i < bars.size(); ++i) put(0x10 + 4 * i, bars[i], 4);
  put(0x3C, interruptLine, 1);
  put(0x3D, interruptLine == 0xFF ? 0 : 1, 1);
  return c;
}

}  // namespace fake
