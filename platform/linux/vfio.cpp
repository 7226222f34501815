// VFIO for the audio card: sysfs tells which driver holds it and its IOMMU
// group; the container, group and device files then give DMA mappings,
// region accesses and the INTx eventfd.
#include "platform/linux/vfio.h"

#include <fcntl.h>
#include <linux/vfio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {
namespace {

// `path` must start with a slash: when the root ends in one, the first character of `path` is
// dropped. Root "/tmp/t/" and "/dev/vfio/vfio" give "/tmp/t/dev/vfio/vfio"; an empty or "/" root
// leaves the path as it is.
std::string joinPath(const std::string& root, const std::string& path) {
  if (root.empty() || root == "/") return path;
  return root.back() == '/' ? root + path.substr(1) : root + path;
}

// Reduces a sysfs link target to its name: "../../bus/pci/drivers/vfio-pci" gives "vfio-pci". A
// target ending in a slash gives an empty string.
std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 are enough.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string regionName(int region) {
  return region == kVfioConfigRegion ? std::string("configuration space") : "BAR " + std::to_string(region);
}

// How to hand the card to vfio-pci, as a technician types it.
std::string bindCommands(const std::string& bdf, bool hasDriver, bool vfioLoaded) {
  const std::string device = "/sys/bus/pci/devices/" + bdf;
  std::string commands;
  if (!vfioLoaded) commands += "modprobe vfio-pci; ";
  // The order matters: drivers_probe passes over a function that still has a driver, and it
  // consults driver_override when it picks one, so both steps come before it. The paths carry no
  // root prefix, as the commands are for a real shell.
  if (hasDriver) commands += "echo " + bdf + " > " + device + "/driver/unbind; ";
  commands += "echo vfio-pci > " + device + "/driver_override; ";
  commands += "echo " + bdf + " > /sys/bus/pci/drivers_probe";
  return commands;
}

}  // namespace

// These methods forward to the system calls and leave results and errno as they are. Callers
// depend on that errno for their messages and do any EINTR retry themselves.
int SystemKernel::open(const std::string& path, int flags) { return ::open(path.c_str(), flags); }
int SystemKernel::close(int fd) { return ::close(fd); }
int SystemKernel::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
ssize_t SystemKernel::pread(int fd, void* buffer, size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
}
ssize_t SystemKernel::pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  return ::pwrite(fd, buffer, size, offset);
}
ssize_t SystemKernel::read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
int SystemKernel::eventfd(unsigned initial, int flags) { return ::eventfd(initial, flags); }
void* SystemKernel::mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  return ::mmap(address, size, protection, flags, fd, offset);
}
int SystemKernel::munmap(void* address, size_t size) { return ::munmap(address, size); }
// readlink adds no terminator, so the returned count sets the length. When it fails, `target`
// keeps its old content and must not be used.
bool SystemKernel::readLink(const std::string& path, std::string& target) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return false;
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

// The object is never deleted, so the reference stays valid for hosts and devices destroyed while
// the program exits.
VfioKernel& systemKernel() {
  static SystemKernel* const kernel = new SystemKernel;
  return *kernel;
}

// Finds out why DMA and interrupts would be refused without opening the group or the device, so
// the card is not reset and a running program can call it. An empty `refusal` means that
// VfioDevice::open may try. SysfsHost strips the seven characters of "linux: " from these texts,
// so the prefix must stay the same.
VfioProbe probeVfio(VfioKernel& kernel, const std::string& root, const std::string& bdf) {
  VfioProbe probe;
  const std::string device = joinPath(root, "/sys/bus/pci/devices/" + bdf);
  std::string target;
  if (kernel.readLink(device + "/driver", target)) probe.driver = lastComponent(target);
  if (kernel.readLink(device + "/iommu_group", target)) {
    const std::string number = lastComponent(target);
    // The whole name must be a number: "12" gives group 12, while "12a" stops at the "a" and is
    // ignored. The emptiness test is needed because strtol on an empty string also leaves `end` at
    // the terminator.
    char* end = nullptr;
    const long group = std::strtol(number.c_str(), &end, 10);
    if (!number.empty() && *end == 0 && group >= 0) probe.group = static_cast<int>(group);
  }
  const int container = kernel.open(joinPath(root, "/dev/vfio/vfio"), O_RDWR | O_CLOEXEC);
  // Only ENOENT counts as absent; a node that exists but refuses the open still shows that VFIO is
  // there. errno is read before the close below can change it.
  const bool vfioLoaded = container >= 0 || errno != ENOENT;
  if (container >= 0) kernel.close(container);

  // The first obstacle found is the one told, with the driver first, since the bind commands also
  // load the module when it is absent.
  if (probe.driver != "vfio-pci") {
    const std::string held = probe.driver.empty() ? "no driver" : probe.driver;
    probe.refusal = "linux: " + bdf + " is bound to " + held +
                    " (not vfio-pci): DMA and interrupts need it; bind it with: " +
                    bindCommands(bdf, !probe.driver.empty(), vfioLoaded);
  } else if (!vfioLoaded) {
    probe.refusal = "linux: " + bdf + " is bound to vfio-pci but there is no /dev/vfio/vfio: DMA and interrupts need it";
  } else if (probe.group < 0) {
    probe.refusal = "linux: " + bdf +
                    " has no IOMMU group: DMA and interrupts need the IOMMU, enabled in the firmware setup and on the "
                    "kernel command line";
  }
  return probe;
}

// Nothing is opened here. The kernel object is held by reference and must outlive the device,
// because the destructor calls close() through it.
VfioDevice::VfioDevice(VfioKernel& kernel, std::string root, std::string bdf)
    : kernel_(kernel), root_(std::move(root)), bdf_(std::move(bdf)) {}

VfioDevice::~VfioDevice() { close(); }

// The text ends with the current errno, so a caller that refuses without a failed system call sets
// errno first. The result is false, so that callers can return it directly.
bool VfioDevice::fail(std::string& error, const std::string& what) {
  error = "linux: " + bdf_ + ": " + what + ": " + std::strerror(errno);
  return false;
}

// Follows the order VFIO demands: the group joins the container, then the container gets its IOMMU
// type, and only then does the group hand out the device. A second call on an open device changes
// nothing.
bool VfioDevice::open(std::string& error) {
  if (isOpen()) return true;
  const VfioProbe probe = probeVfio(kernel_, root_, bdf_);
  if (!probe.refusal.empty()) {
    error = probe.refusal;
    return false;
  }
  // The steps sit in a lambda so that each early return reaches the one close() below, which copes
  // with a half-opened device. The error text is already built by then, so the errno of the
  // clean-up cannot spoil it.
  const bool ok = [&] {
    container_ = kernel_.open(joinPath(root_, "/dev/vfio/vfio"), O_RDWR | O_CLOEXEC);
    if (container_ < 0) return fail(error, "opening /dev/vfio/vfio failed");
    const int version = kernel_.ioctl(container_, VFIO_GET_API_VERSION, nullptr);
    if (version < 0) return fail(error, "VFIO_GET_API_VERSION failed");
    if (version != VFIO_API_VERSION) {
      errno = ENOTSUP;
      return fail(error, "/dev/vfio/vfio speaks another VFIO version");
    }
    // The type is passed as the ioctl's integer argument, not as an address, hence the cast. Zero
    // means unsupported, and errno is then set by hand because the call itself succeeded.
    const int type1 = kernel_.ioctl(container_, VFIO_CHECK_EXTENSION, reinterpret_cast<void*>(VFIO_TYPE1_IOMMU));
    if (type1 < 0) return fail(error, "VFIO_CHECK_EXTENSION (type 1) failed");
    if (type1 == 0) {
      errno = ENOTSUP;
      return fail(error, "the IOMMU does not offer type-1 mappings");
    }
    groupPath_ = "/dev/vfio/" + std::to_string(probe.group);
    group_ = kernel_.open(joinPath(root_, groupPath_), O_RDWR | O_CLOEXEC);
    if (group_ < 0) return fail(error, "opening " + groupPath_ + " failed");
    vfio_group_status status{.argsz = sizeof status, .flags = 0};
    if (kernel_.ioctl(group_, VFIO_GROUP_GET_STATUS, &status) < 0)
      return fail(error, "VFIO_GROUP_GET_STATUS on " + groupPath_ + " failed");
    // A group is isolated only as a whole, so one neighbour held by an ordinary host driver makes
    // it unusable. No errno describes this, so the message is built without fail().
    if (!(status.flags & VFIO_GROUP_FLAGS_VIABLE)) {
      const std::string number = std::to_string(probe.group);
      error = "linux: " + bdf_ + ": IOMMU group " + number + " is not viable: bind every device in /sys/kernel/iommu_groups/" +
              number + "/devices to vfio-pci or to no driver";
      return false;
    }
    // This call takes a pointer to the container's descriptor, unlike VFIO_SET_IOMMU below, which
    // takes a plain value.
    if (kernel_.ioctl(group_, VFIO_GROUP_SET_CONTAINER, &container_) < 0)
      return fail(error, "VFIO_GROUP_SET_CONTAINER on " + groupPath_ + " failed");
    if (kernel_.ioctl(container_, VFIO_SET_IOMMU, reinterpret_cast<void*>(VFIO_TYPE1_IOMMU)) < 0)
      return fail(error, "VFIO_SET_IOMMU (type 1) failed");
    device_ = kernel_.ioctl(group_, VFIO_GROUP_GET_DEVICE_FD, const_cast<char*>(bdf_.c_str()));
    if (device_ < 0) {
      device_ = -1;
      return fail(error, "VFIO_GROUP_GET_DEVICE_FD failed");
    }
    vfio_device_info info{};
    info.argsz = sizeof info;
    if (kernel_.ioctl(device_, VFIO_DEVICE_GET_INFO, &info) < 0) return fail(error, "VFIO_DEVICE_GET_INFO failed");
    // The loop below asks for regions up to and including the configuration space, so the device
    // must report more regions than that index.
    if (!(info.flags & VFIO_DEVICE_FLAGS_PCI) || info.num_regions <= kVfioConfigRegion) {
      errno = ENODEV;
      return fail(error, "VFIO does not present it as a PCI device");
    }
    for (int index = 0; index <= kVfioConfigRegion; ++index) {
      if (index == kVfioBarRegions) continue;  // the expansion ROM is not used
      vfio_region_info region{};
      region.argsz = sizeof region;
      region.index = static_cast<uint32_t>(index);
      if (kernel_.ioctl(device_, VFIO_DEVICE_GET_REGION_INFO, &region) < 0)
        return fail(error, "VFIO_DEVICE_GET_REGION_INFO for " + regionName(index) + " failed");
      // `offset` is where the region starts within the device file; reads and writes add it to the
      // caller's offset. A BAR the card lacks has size 0, which regionAccess refuses.
      regions_[index] = {region.offset, region.size, region.flags};
    }
    return true;
  }();
  if (!ok) close();
  return ok;
}

// Lets the card read and write `host` at bus address `iova`. The memory stays the caller's and
// must outlive the mapping, which lasts until close(). SysfsHost maps 0x80000 bytes at 0x20000:
// with 4096-byte pages, 128 pages from page 32.
bool VfioDevice::mapDma(void* host, uint64_t iova, uint64_t size, std::string& error) {
  if (!isOpen()) {
    errno = EBADF;
    return fail(error, "DMA mapping before the device was opened");
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t address = reinterpret_cast<uintptr_t>(host);
  // Zero passes the remainder tests, so it is refused separately.
  if (size == 0 || address % page || iova % page || size % page) {
    errno = EINVAL;
    return fail(error, "DMA mapping of " + hex(size) + " bytes at bus address " + hex(iova) + " is not page-aligned");
  }
  vfio_iommu_type1_dma_map map{};
  map.argsz = sizeof map;
  map.flags = VFIO_DMA_MAP_FLAG_READ | VFIO_DMA_MAP_FLAG_WRITE;
  map.vaddr = address;
  map.iova = iova;
  map.size = size;
  if (kernel_.ioctl(container_, VFIO_IOMMU_MAP_DMA, &map) < 0)
    return fail(error, "VFIO_IOMMU_MAP_DMA of " + hex(size) + " bytes at bus address " + hex(iova) + " failed");
  // Recorded only after the kernel accepted it, so that close() unmaps exactly what was mapped.
  mappings_.push_back({iova, size});
  return true;
}

// Checks shared by reads, writes and mapRegion.
bool VfioDevice::regionAccess(int region, uint64_t offset, int width, std::string& error) {
  if (!isOpen()) {
    errno = EBADF;
    return fail(error, "region access before the device was opened");
  }
  const bool knownRegion = (region >= 0 && region < kVfioBarRegions) || region == kVfioConfigRegion;
  const VfioRegion* r = knownRegion ? &regions_[region] : nullptr;
  // The order protects the later tests: the width is known to be 1, 2 or 4 before it divides, and
  // the offset is within the size before the subtraction, which therefore cannot wrap. In a region
  // of 0x4000 bytes, 4 bytes at 0x3FFC fit, while 0x4000 leaves none.
  if (!r || r->size == 0 || (width != 1 && width != 2 && width != 4) || offset % width ||
      offset > r->size || r->size - offset < static_cast<uint64_t>(width)) {
    errno = EINVAL;
    return fail(error, "no " + std::to_string(width) + "-byte access at " + hex(offset) + " of " +
                           (knownRegion ? regionName(region) : "region " + std::to_string(region)));
  }
  return true;
}

bool VfioDevice::readRegion(int region, uint64_t offset, int width, uint32_t& value, std::string& error) {
  if (!regionAccess(region, offset, width, error)) return false;
  uint8_t bytes[4] = {};
  const off_t at = static_cast<off_t>(regions_[region].offset + offset);
  // A short read counts as a failure, and `value` then keeps what the caller had in it.
  if (kernel_.pread(device_, bytes, static_cast<size_t>(width), at) != width)
    return fail(error, "reading " + std::to_string(width) + " bytes at " + hex(offset) + " of " + regionName(region) +
                           " failed");
  value = 0;
  // Assembled byte by byte, so the processor's own order does not matter: bytes 34 12 at width 2
  // give 0x1234.
  for (int i = 0; i < width; ++i) value |= uint32_t(bytes[i]) << (8 * i);  // regions are little-endian
  return true;
}

bool VfioDevice::writeRegion(int region, uint64_t offset, int width, uint32_t value, std::string& error) {
  if (!regionAccess(region, offset, width, error)) return false;
  uint8_t bytes[4];
  // All four bytes are filled but only the low `width` are sent: 0x12345678 at width 2 writes 78
  // 56.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  const off_t at = static_cast<off_t>(regions_[region].offset + offset);
  if (kernel_.pwrite(device_, bytes, static_cast<size_t>(width), at) != width)
    return fail(error, "writing " + std::to_string(width) + " bytes at " + hex(offset) + " of " + regionName(region) +
                           " failed");
  return true;
}

// The view belongs to the device and ends with close(), so callers must neither unmap it nor keep
// it longer.
volatile void* VfioDevice::mapRegion(int region, std::string& error) {
  // A one-byte access at 0 is possible in any region that exists and is not empty, so this also
  // refuses a closed device and an absent BAR.
  if (!regionAccess(region, 0, 1, error)) return nullptr;
  const VfioRegion& r = regions_[region];
  if (!(r.flags & VFIO_REGION_INFO_FLAG_MMAP)) {
    errno = ENOTSUP;
    fail(error, regionName(region) + " cannot be mapped");
    return nullptr;
  }
  void* view = kernel_.mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_SHARED, device_, static_cast<off_t>(r.offset));
  if (view == MAP_FAILED) {
    fail(error, "mapping " + regionName(region) + " failed");
    return nullptr;
  }
  views_.push_back({view, r.size});
  return view;
}

// The kernel's structure ends in a variable-length array, so the buffer leaves room for one
// descriptor behind it. `argsz` counts that room only when a descriptor is passed.
bool VfioDevice::setIrqs(uint32_t flags, uint32_t count, const int32_t* eventfd, std::string& error,
                         const char* what) {
  alignas(vfio_irq_set) uint8_t buffer[sizeof(vfio_irq_set) + sizeof(int32_t)] = {};
  auto* set = reinterpret_cast<vfio_irq_set*>(buffer);
  set->argsz = static_cast<uint32_t>(sizeof(vfio_irq_set) + (eventfd ? sizeof(int32_t) : 0));
  set->flags = flags;
  set->index = VFIO_PCI_INTX_IRQ_INDEX;
  set->start = 0;
  set->count = count;
  if (eventfd) std::memcpy(set->data, eventfd, sizeof(int32_t));
  if (kernel_.ioctl(device_, VFIO_DEVICE_SET_IRQS, set) < 0) return fail(error, what);
  return true;
}

bool VfioDevice::enableInterrupt(std::string& error) {
  if (!isOpen()) {
    errno = EBADF;
    return fail(error, "interrupt set-up before the device was opened");
  }
  // Already set up: a second eventfd would replace the one being polled.
  if (eventfd_ >= 0) return true;
  vfio_irq_info info{};
  info.argsz = sizeof info;
  info.index = VFIO_PCI_INTX_IRQ_INDEX;
  if (kernel_.ioctl(device_, VFIO_DEVICE_GET_IRQ_INFO, &info) < 0)
    return fail(error, "VFIO_DEVICE_GET_IRQ_INFO (INTx) failed");
  if (info.count < 1 || !(info.flags & VFIO_IRQ_INFO_EVENTFD)) {
    errno = ENODEV;
    return fail(error, "the card offers no INTx interrupt");
  }
  // Non-blocking, so that pollInterrupt returns at once when nothing fired.
  eventfd_ = kernel_.eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (eventfd_ < 0) return fail(error, "eventfd for the interrupt failed");
  const int32_t fd = eventfd_;
  if (!setIrqs(VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER, 1, &fd, error,
               "VFIO_DEVICE_SET_IRQS (INTx to eventfd) failed")) {
    kernel_.close(eventfd_);
    // Back to -1, or the next call would report an interrupt that was never connected.
    eventfd_ = -1;
    return false;
  }
  return true;
}

// Reading an eventfd resets its counter, so several signals give one true, and the next call gives
// false until a new one. The caller must remember the result, as SysfsHost does in `asserted_`.
bool VfioDevice::pollInterrupt() {
  if (eventfd_ < 0) return false;
  uint64_t count = 0;
  return kernel_.read(eventfd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool VfioDevice::unmaskInterrupt(std::string& error) {
  if (eventfd_ < 0) {
    errno = EBADF;
    return fail(error, "interrupt unmask before the interrupt was set up");
  }
  // If the card still holds the line, the kernel signals the eventfd again, which the next
  // pollInterrupt sees.
  return setIrqs(VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK, 1, nullptr, error,
                 "VFIO_DEVICE_SET_IRQS (INTx unmask) failed");
}

// Undoes open() and all that followed it, and can run on a half-opened device or twice: each part
// is skipped when absent and marked as gone afterwards. Failures are ignored, as the rest must
// still be released.
void VfioDevice::close() {
  std::string ignored;
  if (eventfd_ >= 0) {
    // A trigger action with no data and a count of 0 turns INTx off and detaches the eventfd, so
    // this comes before the descriptor is closed.
    setIrqs(VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 0, nullptr, ignored, "");
    kernel_.close(eventfd_);
    eventfd_ = -1;
  }
  for (const View& view : views_) kernel_.munmap(view.address, view.size);
  views_.clear();
  for (const Mapping& mapping : mappings_) {
    vfio_iommu_type1_dma_unmap unmap{};
    unmap.argsz = sizeof unmap;
    unmap.iova = mapping.iova;
    unmap.size = mapping.size;
    // Needs the container still open, hence before the loop that closes the descriptors.
    kernel_.ioctl(container_, VFIO_IOMMU_UNMAP_DMA, &unmap);
  }
  mappings_.clear();
  for (int* fd : {&device_, &group_, &container_}) {
    if (*fd >= 0) kernel_.close(*fd);
    *fd = -1;
  }
  // Emptied, so that no offsets or sizes of the closed device remain.
  for (VfioRegion& region : regions_) region = {};
}

}  // namespace plat
