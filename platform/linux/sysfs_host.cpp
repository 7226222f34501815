#include "platform/linux/sysfs_host.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DIAG_HAVE_IOPERM 1
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/linux/sysfs_files.h"

namespace plat::linuxhw {

namespace fs = std::filesystem;

namespace {

// A BAR mapped from its `resourceN` file; accesses of exactly the width
// asked, at any address the program gives (the processor splits an
// unaligned one as it would for the program's own code).
using Word = uint16_t __attribute__((aligned(1), may_alias));
using Dword = uint32_t __attribute__((aligned(1), may_alias));

class MappedBar : public HostWindow {
 public:
  MappedBar(void* mapping, size_t length, size_t pageOffset)
      : mapping_(mapping), length_(length), at_(static_cast<uint8_t*>(mapping) + pageOffset) {}
  ~MappedBar() override { munmap(mapping_, length_); }
  uint32_t read(uint32_t offset, int width) override {
    volatile uint8_t* p = at_ + offset;
    if (width == 1) return *p;
    if (width == 2) return *reinterpret_cast<volatile Word*>(p);
    return *reinterpret_cast<volatile Dword*>(p);
  }
  void write(uint32_t offset, int width, uint32_t value) override {
    volatile uint8_t* p = at_ + offset;
    if (width == 1) *p = static_cast<uint8_t>(value);
    else if (width == 2) *reinterpret_cast<volatile Word*>(p) = static_cast<uint16_t>(value);
    else *reinterpret_cast<volatile Dword*>(p) = value;
  }
  volatile uint8_t* inPlace() override { return at_; }

 private:
  void* mapping_;
  size_t length_;
  uint8_t* at_;
};

// A sysfs binary file gives at most a page per read: read until `size`
// bytes or the end of the file. The count, or -1 with errno when a read fails.
ssize_t readFully(VfioKernel& kernel, int fd, uint8_t* buffer, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = kernel.pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
  return "not a regular file";
}

// Whether `fd` is a file of sysfs, whose `resourceN` files map whole pages
// although their size is the BAR's.
bool onSysfs(int fd) {
  struct statfs fsInfo {};
  return fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type == SYSFS_MAGIC;
}

bool writeAll(VfioKernel& kernel, int fd, const char* text, off_t offset) {
  const size_t size = std::strlen(text);
  return kernel.pwrite(fd, text, size, offset) == static_cast<ssize_t>(size);
}

}  // namespace

SysfsHost::SysfsHost(std::string root, VfioKernel& kernel) : root_(std::move(root)), kernel_(kernel) {
  if (root_.empty() || root_.back() != '/') root_ += '/';
  privileged = geteuid() == 0;
  const fs::path devices = root_ + "sys/bus/pci/devices";
  std::error_code ec;
  fs::directory_iterator it(devices, ec);
  treeReadable_ = !ec;
  if (!treeReadable_) return;
  for (const auto& entry : it) addFunction(entry.path().string(), entry.path().filename().string());
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
    return std::tie(a.bus, a.device, a.function) < std::tie(b.bus, b.device, b.function);
  });
  std::sort(notes_.begin(), notes_.end());
}

SysfsHost::~SysfsHost() {
  // The card stops (its interrupt off, its IOMMU mappings gone) before the
  // memory it could still write is given back.
  closeVfio();
  pool_.reset();
  for (const ConfigFile& c : configFds_) kernel_.close(c.fd);
  if (devPort_ >= 0) kernel_.close(devPort_);
  if (arbiter_ >= 0) kernel_.close(arbiter_);
}

int SysfsHost::openRegular(const std::string& path, int flags, std::string& error) {
  // Without blocking, so that a FIFO in its place cannot hold the run.
  const int fd = kernel_.open(path, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat status {};
  if (kernel_.fstat(fd, status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + " is " + kindOf(status.st_mode) + ", where the kernel gives a regular file";
    kernel_.close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::string SysfsHost::readText(const std::string& path, std::string& error) {
  const int fd = openRegular(path, O_RDONLY, error);
  if (fd < 0) return {};
  std::string text(4096, '\0');  // every text file used here fits a page
  const ssize_t n = readFully(kernel_, fd, reinterpret_cast<uint8_t*>(text.data()), text.size(), 0);
  if (n < 0) error = path + ": " + std::strerror(errno);
  kernel_.close(fd);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

void SysfsHost::addFunction(const std::string& path, const std::string& name) {
  Function f;
  unsigned domain = 0;
  if (!parseFunctionName(name, domain, f)) return;
  std::string error;
  if (domain != 0) {
    // The program addresses one segment's buses: a board elsewhere is named,
    // so that "no board" is not taken for the board's verdict.
    uint8_t header[12] = {};
    const int fd = openRegular(path + "/config", O_RDONLY, error);
    const bool read = fd >= 0 && readFully(kernel_, fd, header, sizeof header, 0) == sizeof header;
    if (fd >= 0) kernel_.close(fd);
    const uint8_t base = header[11];
    if (read && (base == 0x03 || base == 0x04))
      notes_.push_back(name + " (" + (base == 0x03 ? "display" : "multimedia") +
                       " controller) is in PCI domain " + name.substr(0, 4) +
                       ", which the program cannot address: not tested");
    return;
  }
  const std::string resources = readText(path + "/resource", error);
  if (error.empty()) error = parseResources(resources, f);
  if (!error.empty()) {
    if (treeFault_.empty()) treeFault_ = error.rfind(path, 0) == 0 ? error : path + "/resource " + error;
    return;
  }
  // `config` is read for every function at start: its kind is known first.
  if (const int fd = openRegular(path + "/config", O_RDONLY, error); fd >= 0) {
    kernel_.close(fd);
  } else if (fs::exists(path + "/config") || fs::is_symlink(path + "/config")) {
    if (treeFault_.empty()) treeFault_ = error;
    return;
  }
  error.clear();
  std::string driver;
  if (kernel_.readLink(path + "/driver", driver)) f.driver = driver.substr(driver.find_last_of('/') + 1);
  if (fs::exists(path + "/boot_vga")) {
    f.bootVga = readText(path + "/boot_vga", error).rfind("1", 0) == 0;
    if (!error.empty() && treeFault_.empty()) treeFault_ = error;
  }
  functions_.push_back(f);
}

std::string SysfsHost::refusal() {
  // Without the tree root would not help.
  if (!treeReadable_) return "no readable PCI tree at " + root_ + "sys/bus/pci/devices";
  if (!privileged)
    return "the linux platform needs root: the kernel gives only root the PCI configuration space and device memory";
  if (!treeFault_.empty()) return treeFault_;
  return {};
}

std::string SysfsHost::devicePath(size_t index) const {
  return root_ + "sys/bus/pci/devices/" + functions_[index].name();
}

int SysfsHost::configFd(size_t index) {
  constexpr size_t kKeptOpen = 4;
  for (size_t i = 0; i < configFds_.size(); ++i)
    if (configFds_[i].index == index) {
      const ConfigFile c = configFds_[i];
      configFds_.erase(configFds_.begin() + static_cast<std::ptrdiff_t>(i));
      configFds_.push_back(c);
      return c.fd;
    }
  const std::string path = devicePath(index) + "/config";
  std::string error;
  int fd = openRegular(path, O_RDWR, error);
  if (fd < 0) {
    // Read-only /sys, an immutable file: reads go on, writes get the reason.
    const int refused = errno;
    fd = openRegular(path, O_RDONLY, error);
    if (fd < 0) return -errno;
    writeRefused_[index] = refused;
  }
  if (configFds_.size() >= kKeptOpen) {
    kernel_.close(configFds_.front().fd);
    configFds_.erase(configFds_.begin());
  }
  configFds_.push_back({index, fd});
  return fd;
}

int SysfsHost::configRead(size_t index, uint32_t offset, int width, uint32_t& value) {
  const int fd = configFd(index);
  if (fd < 0) return -fd;
  uint8_t bytes[4] = {};
  const ssize_t n = readFully(kernel_, fd, bytes, static_cast<size_t>(width), offset);
  if (n < 0) return errno;
  if (n != width) return EIO;  // past what the kernel lets this user read
  value = configValue(bytes, width);
  return 0;
}

int SysfsHost::configWrite(size_t index, uint32_t offset, int width, uint32_t value) {
  const int fd = configFd(index);
  if (fd < 0) return -fd;
  if (auto refused = writeRefused_.find(index); refused != writeRefused_.end()) return refused->second;
  uint8_t bytes[4];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  const ssize_t n = kernel_.pwrite(fd, bytes, static_cast<size_t>(width), offset);
  if (n < 0) return errno;
  return n == width ? 0 : EIO;
}

std::unique_ptr<HostWindow> SysfsHost::mapBar(size_t index, int bar, std::string& error) {
  const Resource& r = functions_[index].bars[bar];
  const std::string path = devicePath(index) + "/resource" + std::to_string(bar);
  const int fd = openRegular(path, O_RDWR | O_SYNC, error);
  if (fd < 0) return nullptr;
  // The file maps from the page that holds the BAR's first byte. The
  // kernel's file is as long as the BAR; any other must hold every byte
  // mapped, or an access past its end would kill the process.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t inPage = static_cast<size_t>(r.start & (page - 1));
  const size_t length = (inPage + r.size() + page - 1) / page * page;
  struct stat status {};
  kernel_.fstat(fd, status);
  const uint64_t needed = onSysfs(fd) ? r.size() : inPage + r.size();
  if (static_cast<uint64_t>(status.st_size) < needed) {
    error = path + " holds " + std::to_string(status.st_size) + " bytes, fewer than the " + std::to_string(needed) +
            " of BAR " + std::to_string(bar);
    kernel_.close(fd);
    return nullptr;
  }
  void* mapping = kernel_.mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int mapErrno = errno;
  kernel_.close(fd);
  if (mapping == MAP_FAILED) {
    error = path + ": " + std::strerror(mapErrno);
    return nullptr;
  }
  return std::make_unique<MappedBar>(mapping, length, inPage);
}

bool SysfsHost::readRom(size_t index, std::vector<uint8_t>& image, std::string& error) {
  const std::string path = devicePath(index) + "/rom";
  const int fd = openRegular(path, O_RDWR, error);
  if (fd < 0) return false;
  // The kernel decodes the ROM from any write to the file until exactly
  // "0\n" is written at its start, which must happen on every way out.
  struct Disable {
    VfioKernel& kernel;
    int fd;
    ~Disable() {
      writeAll(kernel, fd, "0\n", 0);
      kernel.close(fd);
    }
  } disable{kernel_, fd};
  if (!writeAll(kernel_, fd, "1\n", 0)) {
    error = path + ": enabling the ROM: " + std::strerror(errno);
    return false;
  }
  image.assign(functions_[index].rom.size(), 0xFF);
  const ssize_t n = readFully(kernel_, fd, image.data(), image.size(), 0);
  if (n < 0 && errno == EIO) return true;  // no ROM signature: an erased ROM reads as all ones on a bus
  if (n < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  image.resize(static_cast<size_t>(n));
  return true;
}

std::vector<uint8_t> SysfsHost::shadowRom() {
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (!functions_[i].bootVga || !functions_[i].rom.size()) continue;
    std::vector<uint8_t> image;
    std::string error;
    if (readRom(i, image, error)) return image;
  }
  return {};
}

void SysfsHost::probePorts() {
  if (portsProbed_) return;
  portsProbed_ = true;
  // Under a tree of a test's, ports are the tree's dev/port alone: the
  // machine's own ports are never reached through it.
  if (root_ != "/") {
    iopermErrno_ = -1;
  } else {
#ifdef DIAG_HAVE_IOPERM
    // The game port and the VGA ranges: all below 0x400, ioperm's reach.
    ioperm_ = ioperm(0x200, 0x3E0 - 0x200, 1) == 0;
    iopermErrno_ = ioperm_ ? 0 : errno;
#else
    iopermErrno_ = ENOSYS;
#endif
  }
  devPort_ = kernel_.open(root_ + "dev/port", O_RDWR | O_CLOEXEC);
}

bool SysfsHost::canReach(uint16_t port, int width) {
  probePorts();
  // The whole access must fit the granted range: two bytes at 0x3DE end at 0x3E0 and pass, two at
  // 0x3DF do not. Outside it only single bytes are possible, through /dev/port.
  if (ioperm_ && port >= 0x200 && port + width <= 0x3E0) return true;
  return width == 1 && devPort_ >= 0;
}

std::string SysfsHost::portSummary() {
  probePorts();
  const std::string why = iopermErrno_ < 0             ? std::string("no ioperm under a root other than /")
                          : iopermErrno_ == ENOSYS     ? std::string("ioperm ENOSYS")
                                                       : std::string("ioperm ") + std::strerror(iopermErrno_);
  if (ioperm_) return devPort_ >= 0 ? "ioperm (0x200-0x3df), /dev/port for bytes" : "ioperm (0x200-0x3df)";
  if (devPort_ >= 0) return "bytes only through /dev/port (" + why + ")";
  return "none (" + why + ", no /dev/port)";
}

uint32_t SysfsHost::portIn(uint16_t port, int width) {
#ifdef DIAG_HAVE_IOPERM
  if (ioperm_ && port >= 0x200 && port + width <= 0x3E0)
    return width == 1 ? inb(port) : width == 2 ? inw(port) : inl(port);
#endif
  uint8_t b = 0xFF;
  if (kernel_.pread(devPort_, &b, 1, port) != 1) b = 0xFF;
  return b;
}

void SysfsHost::portOut(uint16_t port, int width, uint32_t value) {
#ifdef DIAG_HAVE_IOPERM
  if (ioperm_ && port >= 0x200 && port + width <= 0x3E0) {
    if (width == 1) outb(static_cast<uint8_t>(value), port);
    else if (width == 2) outw(static_cast<uint16_t>(value), port);
    else outl(value, port);
    return;
  }
#endif
  const uint8_t b = static_cast<uint8_t>(value);
  (void)!kernel_.pwrite(devPort_, &b, 1, port);
}

bool SysfsHost::vgaLock(size_t index, std::string& error) {
  if (!arbiterProbed_) {
    arbiterProbed_ = true;
    arbiter_ = kernel_.open(root_ + "dev/vga_arbiter", O_RDWR | O_CLOEXEC);
  }
  if (arbiter_ < 0) return true;  // a kernel without the arbiter: nothing to take
  const std::string target = index < functions_.size() ? "target PCI:" + functions_[index].name() : "target default";
  for (const std::string& say : {target, std::string("lock io+mem")})
    if (kernel_.write(arbiter_, say.data(), say.size()) != static_cast<ssize_t>(say.size())) {
      error = "the VGA arbiter refused \"" + say + "\": " + std::strerror(errno);
      return false;
    }
  return true;
}

void SysfsHost::vgaUnlock(size_t) {
  if (arbiter_ >= 0) (void)!kernel_.write(arbiter_, "unlock io+mem", 13);
}

uint64_t SysfsHost::monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// In slices of a millisecond at most, so that an interrupt is seen soon.
void SysfsHost::waitUntil(uint64_t ns) {
  // May return before `ns`, so a caller needing the full wait has to call again. With 5 ms left,
  // one call sleeps about 1 ms.
  const uint64_t until = std::min(ns, monotonicNs() + 1000000);
  timespec t{static_cast<time_t>(until / 1000000000ull), static_cast<long>(until % 1000000000ull)};
  // The deadline is absolute, so restarting after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

void SysfsHost::claimBound() {
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (functions_[i].driver != "vfio-pci" || vfio_.count(i) || vfioRefused_.count(i)) continue;
    auto device = std::make_unique<VfioDevice>(kernel_, root_, functions_[i].name());
    std::string error;
    if (device->open(error)) {
      vfio_[i] = std::move(device);
    } else {
      if (error.rfind("linux: ", 0) == 0) error.erase(0, 7);
      vfioRefused_[i] = error;
    }
  }
}

std::string SysfsHost::dmaSummary() {
  if (!fs::exists(root_ + "dev/vfio/vfio")) return "none (no /dev/vfio)";
  const auto bound = std::count_if(functions_.begin(), functions_.end(), [](const Function& f) { return f.driver == "vfio-pci"; });
  std::string opened, refused;
  for (const auto& [index, device] : vfio_) opened += (opened.empty() ? "" : ", ") + functions_[index].name();
  for (const auto& [index, why] : vfioRefused_) refused += (refused.empty() ? "" : ", ") + functions_[index].name();
  return "VFIO (" + std::to_string(bound) + " functions bound to vfio-pci; opened at start: " +
         (opened.empty() ? "none" : opened) + (refused.empty() ? "" : "; not opened: " + refused) + ")";
}

std::vector<uint8_t> SysfsHost::lowTables() {
  std::vector<uint8_t> tables(0x500);
  const int fd = kernel_.open(root_ + "dev/mem", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? readFully(kernel_, fd, tables.data(), tables.size(), 0) : -1;
  if (fd >= 0) kernel_.close(fd);
  if (n != static_cast<ssize_t>(tables.size())) tables.clear();
  return tables;
}

// The conventional-memory pool as the card sees it: page-aligned memory of
// the provider's, mapped into the card's IOMMU domain at 0x20000.
class PoolMemory : public HostWindow {
 public:
  PoolMemory(VfioKernel& kernel, void* memory, size_t size)
      : kernel_(kernel), memory_(static_cast<uint8_t*>(memory)), size_(size) {}
  ~PoolMemory() override { kernel_.munmap(memory_, size_); }
  uint32_t read(uint32_t offset, int width) override {
    uint32_t v = 0;
    std::memcpy(&v, memory_ + offset, width);
    return v;
  }
  void write(uint32_t offset, int width, uint32_t value) override { std::memcpy(memory_ + offset, &value, width); }
  volatile uint8_t* inPlace() override { return memory_; }

 private:
  VfioKernel& kernel_;
  uint8_t* memory_;
  size_t size_;
};

VfioDevice* SysfsHost::vfioOf(size_t index, std::string& error) {
  if (auto it = vfio_.find(index); it != vfio_.end()) return it->second.get();
  if (auto it = vfioRefused_.find(index); it != vfioRefused_.end()) {
    error = it->second;
    return nullptr;
  }
  // Opened now it would be reset under the program: only its refusal is told.
  error = probeVfio(kernel_, root_, functions_[index].name()).refusal;
  if (error.empty()) error = "linux: " + functions_[index].name() + " was not opened through VFIO at start";
  error.erase(0, 7);
  return nullptr;
}

void SysfsHost::closeVfio() {
  interrupt_ = nullptr;
  asserted_ = served_ = false;
  for (auto& [index, device] : vfio_) device->close();
}

HostWindow* SysfsHost::attachDma(size_t index, std::string& error) {
  VfioDevice* device = vfioOf(index, error);
  if (!device) return nullptr;
  if (pool_) {
    if (poolIndex_ == index) return pool_.get();
    error = functions_[index].name() + " cannot reach memory too: DMA is given to " + functions_[poolIndex_].name();
    return nullptr;
  }
  constexpr uint64_t kPoolFirst = 0x20000, kPoolSize = 0x80000;
  void* memory = kernel_.mmap(nullptr, kPoolSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error = std::string("no memory for the DMA pool: ") + std::strerror(errno);
    return nullptr;
  }
  auto pool = std::make_unique<PoolMemory>(kernel_, memory, kPoolSize);
  if (!device->mapDma(memory, kPoolFirst, kPoolSize, error)) {
    if (error.rfind("linux: ", 0) == 0) error.erase(0, 7);
    return nullptr;
  }
  pool_ = std::move(pool);
  poolIndex_ = index;
  return pool_.get();
}

bool SysfsHost::armInterrupt(size_t index, std::string& error) {
  VfioDevice* device = vfioOf(index, error);
  if (!device) return false;
  if (!device->enableInterrupt(error)) {
    if (error.rfind("linux: ", 0) == 0) error.erase(0, 7);
    return false;
  }
  interrupt_ = device;
  return true;
}

// The kernel masks INTx when it fires, so the eventfd tells only that the
// line rose. Once the handler ran, the next look unmasks it: a line still
// asserted fires again at once and stays asserted for the provider, without
// a new edge (the handler of a device that is cleared later must not run
// again, nor miss the device's next interrupt); a line found low is low.
bool SysfsHost::interruptAsserted() {
  if (!interrupt_) return false;
  if (!asserted_) {
    asserted_ = interrupt_->pollInterrupt();
    served_ = false;
  } else if (served_) {
    std::string error;
    interrupt_->unmaskInterrupt(error);
    asserted_ = interrupt_->pollInterrupt();
  }
  return asserted_;
}

void SysfsHost::interruptServed() {
  if (asserted_) served_ = true;
}

int SysfsHost::readKey() {
  const int c = std::getchar();
  return c == EOF ? -1 : c;
}

DateTime SysfsHost::now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_mon counts from 0 and tm_year from 1900, hence the two corrections.
  return {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace plat::linuxhw
