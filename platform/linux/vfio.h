// The audio card through VFIO: its IOMMU domain (so that the bus addresses
// the program hands the card reach the conventional-memory pool and nothing
// else), its configuration and BAR regions, and its INTx interrupt delivered
// on an eventfd.
//
// Every system call goes through VfioKernel so that tests can stand in for
// the kernel. Every failure leaves one line in `error` for the run to print.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The system calls used here. Failures return -1 with errno set, as the
// calls themselves do.
struct VfioKernel {
  virtual int open(const std::string& path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) = 0;
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
  virtual int eventfd(unsigned initial, int flags) = 0;
  virtual void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* address, size_t size) = 0;
  // The target of a symbolic link; false with errno when there is none.
  virtual bool readLink(const std::string& path, std::string& target) = 0;
  // What an open file is (its kind and size).
  virtual int fstat(int fd, struct stat& status) { return ::fstat(fd, &status); }
  virtual ssize_t write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
  virtual ~VfioKernel() = default;
};

// The real system calls; a test kernel derives from it and overrides what it
// fakes.
class SystemKernel : public VfioKernel {
 public:
  int open(const std::string& path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  int eventfd(unsigned initial, int flags) override;
  void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) override;
  int munmap(void* address, size_t size) override;
  bool readLink(const std::string& path, std::string& target) override;
};

// The one real kernel. Never destroyed: devices closed during static
// destruction still reach it.
VfioKernel& systemKernel();

// What sysfs says about a device before anything is opened.
struct VfioProbe {
  std::string driver;    // bound driver's name, "" for none
  int group = -1;        // IOMMU group number, -1 for none
  std::string refusal;   // one line when VFIO cannot be used, else ""
};

// `root` prefixes every path ("/" in use, a test folder in tests); `bdf` is
// the device's full address, e.g. "0000:00:09.0".
VfioProbe probeVfio(VfioKernel& kernel, const std::string& root, const std::string& bdf);

// Region indexes of a PCI device (BAR 0..5, then the ROM, then configuration).
constexpr int kVfioBarRegions = 6;
constexpr int kVfioConfigRegion = 7;

struct VfioRegion {
  uint64_t offset = 0;  // in the device file
  uint64_t size = 0;    // 0: the region is not implemented
  uint32_t flags = 0;   // VFIO_REGION_INFO_FLAG_*
};

class VfioDevice {
 public:
  VfioDevice(VfioKernel& kernel, std::string root, std::string bdf);
  ~VfioDevice();
  VfioDevice(const VfioDevice&) = delete;
  VfioDevice& operator=(const VfioDevice&) = delete;

  // Container, group, type-1 IOMMU, device file and its regions.
  bool open(std::string& error);
  bool isOpen() const { return device_ >= 0; }

  // Maps `size` bytes of host memory at `host` into the card's IOMMU domain
  // at bus address `iova`, readable and writable by the card. All three must
  // be page-aligned. Mappings are removed on close.
  bool mapDma(void* host, uint64_t iova, uint64_t size, std::string& error);

  // Exact-width (1, 2 or 4 bytes) accesses to a region at `offset`.
  bool readRegion(int region, uint64_t offset, int width, uint32_t& value, std::string& error);
  bool writeRegion(int region, uint64_t offset, int width, uint32_t value, std::string& error);
  const VfioRegion& region(int index) const { return regions_[index]; }
  // Maps a whole region that the kernel lets us map (BARs of memory space),
  // shared and uncached as the kernel sets it up; null with `error` otherwise.
  // Unmapped on close.
  volatile void* mapRegion(int region, std::string& error);

  // INTx on an eventfd. The kernel masks the line when it fires; after the
  // program's handler has run (and acknowledged the card), unmaskInterrupt()
  // lets it fire again.
  bool enableInterrupt(std::string& error);
  // True when the interrupt fired since the last poll (consumes the event).
  bool pollInterrupt();
  bool unmaskInterrupt(std::string& error);

  void close();

 private:
  bool fail(std::string& error, const std::string& what);
  bool regionAccess(int region, uint64_t offset, int width, std::string& error);
  bool setIrqs(uint32_t flags, uint32_t count, const int32_t* eventfd, std::string& error, const char* what);

  struct Mapping {
    uint64_t iova, size;
  };
  struct View {
    void* address;
    size_t size;
  };

  VfioKernel& kernel_;
  std::string root_, bdf_;
  int container_ = -1, group_ = -1, device_ = -1, eventfd_ = -1;
  std::string groupPath_;
  VfioRegion regions_[kVfioConfigRegion + 1];
  std::vector<Mapping> mappings_;
  std::vector<View> views_;
};

}  // namespace plat
