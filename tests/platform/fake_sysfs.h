// A fake kernel tree in a temporary folder, shaped as sysfs and /dev are:
// per function `config`, `resource`, `resourceN`, `rom`, ids, a `driver`
// link and `boot_vga`; regular files for `dev/port` and the VFIO node.
// Its files are reached through fake::Kernel, which gives them the rules
// the kernel's own files follow.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/vfio.h"

namespace fake {

namespace fs = std::filesystem;

// The system calls, with what the 6.1 kernel does to a PCI tree's files:
// - a sysfs binary file (`config`, `rom`) gives at most one page per read;
// - `rom` reads only after a write enabled it: exactly "0\n" at offset 0
//   disables it, any other write enables it, and the file's bytes are never
//   changed by a write; a ROM without its 0x55AA signature reads EIO;
// - a path in `refuseWrite` cannot be opened for writing (a read-only /sys:
//   EROFS, an immutable file: EPERM), one in `refuseRead`/`refuseWrites`
//   fails its reads/writes with the errno given (a VGA arbiter answering
//   ENODEV).
// One for the whole test program: a provider keeps its host past a test.
class Kernel : public plat::SystemKernel {
 public:
  static Kernel& get() {
    static Kernel* const kernel = new Kernel;
    return *kernel;
  }
  void reset() {
    refuseWrite.clear();
    refuseRead.clear();
    refuseWrites.clear();
    refusedText.clear();
    opened.clear();
    romWrites.clear();
    romEnabled_.clear();
    maxOpen = 0;
  }
  std::map<std::string, int> refuseWrite, refuseRead, refuseWrites;
  std::string refusedText;  // when set, `refuseWrites` refuses only writes that begin with it
  std::vector<std::string> opened;     // every path opened, in order
  std::vector<std::string> romWrites;  // what was written to `rom` files
  size_t maxOpen = 0;                  // most files of the tree open at once

  int open(const std::string& path, int flags) override {
    if ((flags & O_ACCMODE) != O_RDONLY && refuseWrite.count(path)) return fail(refuseWrite[path]);
    const int fd = SystemKernel::open(path, flags);
    if (fd < 0) return fd;
    paths_[fd] = path;
    opened.push_back(path);
    maxOpen = std::max(maxOpen, paths_.size());
    return fd;
  }
  int close(int fd) override {
    paths_.erase(fd);
    return SystemKernel::close(fd);
  }
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    const std::string& path = pathOf(fd);
    if (refuseRead.count(path)) return fail(refuseRead[path]);
    if (isBinary(path)) size = std::min<size_t>(size, 4096);
    if (ends(path, "/rom")) {
      if (!romEnabled_[path]) return fail(EINVAL);
      uint8_t signature[2] = {};
      if (SystemKernel::pread(fd, signature, 2, 0) != 2 || signature[0] != 0x55 || signature[1] != 0xAA) return fail(EIO);
    }
    return SystemKernel::pread(fd, buffer, size, offset);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
    const std::string& path = pathOf(fd);
    if (refuseWrites.count(path)) return fail(refuseWrites[path]);
    if (ends(path, "/rom")) {
      const char* text = static_cast<const char*>(buffer);
      romWrites.emplace_back(text, size);
      romEnabled_[path] = !(offset == 0 && size == 2 && text[0] == '0');
      return static_cast<ssize_t>(size);
    }
    if (isBinary(path)) size = std::min<size_t>(size, 4096);
    return SystemKernel::pwrite(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, size_t size) override {
    const std::string& path = pathOf(fd);
    const std::string text(static_cast<const char*>(buffer), size);
    if (refuseWrites.count(path) && text.rfind(refusedText, 0) == 0) return fail(refuseWrites[path]);
    return SystemKernel::write(fd, buffer, size);
  }
  int eventfd(unsigned, int) override { return fail(ENOSYS); }

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  static bool ends(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  static bool isBinary(const std::string& path) {
    return path.find("/sys/bus/pci/devices/") != std::string::npos && (ends(path, "/rom") || ends(path, "/config"));
  }
  const std::string& pathOf(int fd) {
    static const std::string none;
    auto it = paths_.find(fd);
    return it == paths_.end() ? none : it->second;
  }
  std::map<int, std::string> paths_;
  std::map<std::string, bool> romEnabled_;
};

// A ROM image of `size` bytes with its signature.
inline std::vector<uint8_t> rom(size_t size) {
  std::vector<uint8_t> image(size, 0);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  image[0] = 0x55;
  image[1] = 0xAA;
  return image;
}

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
    Kernel::get().reset();
  }
  ~Tree() { fs::remove_all(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  std::string root() const { return root_.string(); }
  static Kernel& kernel() { return Kernel::get(); }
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
