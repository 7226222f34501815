#include "platform/linux/sysfs_host.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include <fstream>
#include <sstream>

namespace plat::linuxhw {

namespace fs = std::filesystem;

namespace {

// A BAR mapped from its `resourceN` file; accesses of exactly the width asked.
class MappedBar : public HostWindow {
 public:
  MappedBar(void* mapping, size_t length, size_t pageOffset)
      : mapping_(mapping), length_(length), at_(static_cast<uint8_t*>(mapping) + pageOffset) {}
  ~MappedBar() override { munmap(mapping_, length_); }
  uint32_t read(uint32_t offset, int width) override {
    volatile uint8_t* p = at_ + offset;
    if (width == 1) return *p;
    if (width == 2) return *reinterpret_cast<volatile uint16_t*>(p);
    return *reinterpret_cast<volatile uint32_t*>(p);
  }
  void write(uint32_t offset, int width, uint32_t value) override {
    volatile uint8_t* p = at_ + offset;
    if (width == 1) *p = static_cast<uint8_t>(value);
    else if (width == 2) *reinterpret_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(value);
    else *reinterpret_cast<volatile uint32_t*>(p) = value;
  }

 private:
  void* mapping_;
  size_t length_;
  uint8_t* at_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "0000:01:00.0" into its parts; false for another domain or another shape.
bool parseName(const std::string& name, Function& f) {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  char tail = 0;
  if (std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function, &tail) != 4) return false;
  if (domain != 0 || device > 31 || function > 7) return false;
  f.bus = static_cast<uint8_t>(bus);
  f.device = static_cast<uint8_t>(device);
  f.function = static_cast<uint8_t>(function);
  return true;
}

// The `resource` file: one "start end flags" line per BAR, then the ROM.
void parseResources(const std::string& text, Function& f) {
  constexpr unsigned long long kIoResource = 0x100;
  std::stringstream lines(text);
  std::string line;
  for (int i = 0; i < 7 && std::getline(lines, line); ++i) {
    unsigned long long start = 0, end = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3) continue;
    Resource r{start, end, (flags & kIoResource) != 0};
    if (!start && !end) r = Resource{};
    if (i < 6) f.bars[i] = r;
    else f.rom = r;
  }
}

bool writeText(int fd, const char* text) { return ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text)); }

}  // namespace

SysfsHost::SysfsHost(std::string root) : root_(std::move(root)) {
  if (root_.empty() || root_.back() != '/') root_ += '/';
  privileged = geteuid() == 0;
  const fs::path devices = root_ + "sys/bus/pci/devices";
  std::error_code ec;
  fs::directory_iterator it(devices, ec);
  treeReadable_ = !ec;
  if (!treeReadable_) return;
  for (const auto& entry : it) {
    Function f;
    if (!parseName(entry.path().filename().string(), f)) continue;
    parseResources(slurp(entry.path() / "resource"), f);
    std::error_code linkError;
    const fs::path driver = fs::read_symlink(entry.path() / "driver", linkError);
    if (!linkError) f.driver = driver.filename().string();
    f.bootVga = slurp(entry.path() / "boot_vga").rfind("1", 0) == 0;
    functions_.push_back(f);
  }
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
    return std::tie(a.bus, a.device, a.function) < std::tie(b.bus, b.device, b.function);
  });
}

SysfsHost::~SysfsHost() {
  for (auto& [index, fd] : configFds_) close(fd);
  if (devPort_ >= 0) close(devPort_);
  if (arbiter_ >= 0) close(arbiter_);
}

std::string SysfsHost::refusal() {
  // Without the tree root would not help.
  if (!treeReadable_) return "no readable PCI tree at " + root_ + "sys/bus/pci/devices";
  if (!privileged)
    return "the linux platform needs root: the kernel gives only root the PCI configuration space and device memory";
  return {};
}

std::string SysfsHost::devicePath(size_t index) const {
  return root_ + "sys/bus/pci/devices/" + functions_[index].name();
}

int SysfsHost::configFd(size_t index) {
  auto it = configFds_.find(index);
  if (it != configFds_.end()) return it->second;
  int fd = open((devicePath(index) + "/config").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = open((devicePath(index) + "/config").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  configFds_[index] = fd;
  return fd;
}

int SysfsHost::configRead(size_t index, uint32_t offset, int width, uint32_t& value) {
  const int fd = configFd(index);
  if (fd < 0) return -fd;
  uint8_t bytes[4] = {};
  const ssize_t n = pread(fd, bytes, width, offset);
  if (n < 0) return errno;
  if (n != width) return EIO;  // past what the kernel lets this user read
  value = 0;
  for (int i = 0; i < width; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return 0;
}

int SysfsHost::configWrite(size_t index, uint32_t offset, int width, uint32_t value) {
  const int fd = configFd(index);
  if (fd < 0) return -fd;
  uint8_t bytes[4];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  const ssize_t n = pwrite(fd, bytes, width, offset);
  if (n < 0) return errno;
  return n == width ? 0 : EIO;
}

std::unique_ptr<HostWindow> SysfsHost::mapBar(size_t index, int bar, std::string& error) {
  const Resource& r = functions_[index].bars[bar];
  const std::string path = devicePath(index) + "/resource" + std::to_string(bar);
  const int fd = open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The file maps from the page that holds the BAR's first byte.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t inPage = static_cast<size_t>(r.start & (page - 1));
  const size_t length = (inPage + r.size() + page - 1) / page * page;
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int mapErrno = errno;
  close(fd);
  if (mapping == MAP_FAILED) {
    error = path + ": " + std::strerror(mapErrno);
    return nullptr;
  }
  return std::make_unique<MappedBar>(mapping, length, inPage);
}

bool SysfsHost::readRom(size_t index, std::vector<uint8_t>& image, std::string& error) {
  const std::string path = devicePath(index) + "/rom";
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // The kernel decodes the ROM only between "1" and "0". The file is as
  // long as the ROM's range: a range the file does not hold (a tree that is
  // no kernel's) is read only as far as the file goes.
  struct stat st{};
  const uint64_t length = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  bool ok = writeText(fd, "1");
  image.assign(ok ? static_cast<size_t>(std::min(functions_[index].rom.size(), length)) : 0, 0xFF);
  ssize_t n = ok ? pread(fd, image.data(), image.size(), 0) : -1;
  const int readErrno = errno;
  lseek(fd, 0, SEEK_SET);
  writeText(fd, "0");
  close(fd);
  if (n < 0) {
    error = path + ": " + std::strerror(readErrno);
    return false;
  }
  image.resize(static_cast<size_t>(n));
  return true;
}

std::vector<uint8_t> SysfsHost::shadowRom() {
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (!functions_[i].bootVga) continue;
    std::vector<uint8_t> image;
    std::string error;
    if (readRom(i, image, error)) return image;
  }
  return {};
}

void SysfsHost::probePorts() {
  if (portsProbed_) return;
  portsProbed_ = true;
#ifdef DIAG_HAVE_IOPERM
  // The game port and the VGA ranges: all below 0x400, ioperm's reach.
  ioperm_ = ioperm(0x200, 0x3E0 - 0x200, 1) == 0;
  iopermErrno_ = ioperm_ ? 0 : errno;
#else
  iopermErrno_ = ENOSYS;
#endif
  devPort_ = open((root_ + "dev/port").c_str(), O_RDWR | O_CLOEXEC);
}

bool SysfsHost::canReach(uint16_t port, int width) {
  probePorts();
  if (ioperm_ && port >= 0x200 && port + width <= 0x3E0) return true;
  return width == 1 && devPort_ >= 0;
}

std::string SysfsHost::portSummary() {
  probePorts();
  const std::string why = std::string("ioperm ") + (iopermErrno_ == ENOSYS ? "ENOSYS" : std::strerror(iopermErrno_));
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
  if (pread(devPort_, &b, 1, port) != 1) b = 0xFF;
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
  (void)!pwrite(devPort_, &b, 1, port);
}

void SysfsHost::vgaLock(size_t index) {
  if (!arbiterProbed_) {
    arbiterProbed_ = true;
    arbiter_ = open((root_ + "dev/vga_arbiter").c_str(), O_RDWR | O_CLOEXEC);
  }
  if (arbiter_ < 0) return;
  const std::string target = index < functions_.size() ? "target PCI:" + functions_[index].name() : "target default";
  writeText(arbiter_, target.c_str());
  writeText(arbiter_, "lock io+mem");
}

void SysfsHost::vgaUnlock(size_t) {
  if (arbiter_ >= 0) writeText(arbiter_, "unlock io+mem");
}

uint64_t SysfsHost::monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// In slices of a millisecond at most, so that an interrupt is seen soon.
void SysfsHost::waitUntil(uint64_t ns) {
  const uint64_t until = std::min(ns, monotonicNs() + 1000000);
  timespec t{static_cast<time_t>(until / 1000000000ull), static_cast<long>(until % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

std::string SysfsHost::dmaSummary() {
  if (!fs::exists(root_ + "dev/vfio/vfio")) return "none (no /dev/vfio)";
  const auto bound = std::count_if(functions_.begin(), functions_.end(), [](const Function& f) { return f.driver == "vfio-pci"; });
  return "VFIO (" + std::to_string(bound) + " functions bound to vfio-pci)";
}

std::vector<uint8_t> SysfsHost::lowTables() {
  std::vector<uint8_t> tables(0x500);
  const int fd = open((root_ + "dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? pread(fd, tables.data(), tables.size(), 0) : -1;
  if (fd >= 0) close(fd);
  if (n != static_cast<ssize_t>(tables.size())) tables.clear();
  return tables;
}

// The conventional-memory pool as the card sees it: page-aligned memory of
// the provider's, mapped into the card's IOMMU domain at 0x20000.
class PoolMemory : public HostWindow {
 public:
  PoolMemory(void* memory, size_t size) : memory_(static_cast<uint8_t*>(memory)), size_(size) {}
  ~PoolMemory() override { munmap(memory_, size_); }
  uint32_t read(uint32_t offset, int width) override {
    uint32_t v = 0;
    std::memcpy(&v, memory_ + offset, width);
    return v;
  }
  void write(uint32_t offset, int width, uint32_t value) override { std::memcpy(memory_ + offset, &value, width); }

 private:
  uint8_t* memory_;
  size_t size_;
};

bool SysfsHost::openVfio(size_t index, std::string& error) {
  if (vfio_) {
    if (vfioIndex_ == index) return true;
    error = functions_[index].name() + " cannot reach memory too: DMA is given to " + functions_[vfioIndex_].name();
    return false;
  }
  vfio_ = std::make_unique<VfioDevice>(systemKernel(), root_, functions_[index].name());
  vfioIndex_ = index;
  if (vfio_->open(error)) return true;
  if (error.rfind("linux: ", 0) == 0) error.erase(0, 7);
  vfio_.reset();
  return false;
}

HostWindow* SysfsHost::attachDma(size_t index, std::string& error) {
  if (!openVfio(index, error)) return nullptr;
  if (pool_) return pool_.get();
  constexpr uint64_t kPoolFirst = 0x20000, kPoolSize = 0x80000;
  void* memory = mmap(nullptr, kPoolSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error = std::string("no memory for the DMA pool: ") + std::strerror(errno);
    return nullptr;
  }
  auto pool = std::make_unique<PoolMemory>(memory, kPoolSize);
  if (!vfio_->mapDma(memory, kPoolFirst, kPoolSize, error)) {
    if (error.rfind("linux: ", 0) == 0) error.erase(0, 7);
    return nullptr;
  }
  pool_ = std::move(pool);
  return pool_.get();
}

bool SysfsHost::armInterrupt(size_t index, std::string& error) {
  if (!openVfio(index, error)) return false;
  if (vfio_->enableInterrupt(error)) return true;
  if (error.rfind("linux: ", 0) == 0) error.erase(0, 7);
  return false;
}

// The kernel masks INTx when it fires: the line stays asserted for the
// provider until the handler ran, then it is unmasked to fire again.
bool SysfsHost::interruptAsserted() {
  if (vfio_ && !asserted_ && vfio_->pollInterrupt()) asserted_ = true;
  return asserted_;
}

void SysfsHost::interruptServed() {
  if (!asserted_) return;
  asserted_ = false;
  std::string error;
  vfio_->unmaskInterrupt(error);
}

int SysfsHost::readKey() {
  const int c = std::getchar();
  return c == EOF ? -1 : c;
}

DateTime SysfsHost::now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace plat::linuxhw
