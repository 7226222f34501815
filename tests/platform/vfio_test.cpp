// The VFIO layer against a fake kernel that keeps every call: the refusal
// lines sysfs leads to, the set-up sequence, the DMA mapping of the pool, the
// exact-width region accesses, the INTx eventfd with its unmask, and one line
// for every call that fails.
#include "platform/linux/vfio.h"

#include "platform/linux/sysfs_host.h"
#include "tests/platform/fake_sysfs.h"

#include <fcntl.h>
#include <linux/vfio.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

constexpr const char* kBdf = "0000:00:09.0";
constexpr const char* kRoot = "/tmp/fake-root";
// Has to agree with the 7 that FakeKernel's constructor spells out as text, both at the end of the
// iommu_group link and in the /dev/vfio/7 path.
constexpr int kGroup = 7;

// Gives the text that the call log holds and that failIoctl is compared with. A request added to
// the fake needs a case here as well as in FakeKernel::ioctl, otherwise it is logged as "?" and
// cannot be picked for failure by its own name.
const char* ioctlName(unsigned long request) {
  switch (request) {
    case VFIO_GET_API_VERSION: return "VFIO_GET_API_VERSION";
    case VFIO_CHECK_EXTENSION: return "VFIO_CHECK_EXTENSION";
    case VFIO_SET_IOMMU: return "VFIO_SET_IOMMU";
    case VFIO_GROUP_GET_STATUS: return "VFIO_GROUP_GET_STATUS";
    case VFIO_GROUP_SET_CONTAINER: return "VFIO_GROUP_SET_CONTAINER";
    case VFIO_GROUP_GET_DEVICE_FD: return "VFIO_GROUP_GET_DEVICE_FD";
    case VFIO_DEVICE_GET_INFO: return "VFIO_DEVICE_GET_INFO";
    case VFIO_DEVICE_GET_REGION_INFO: return "VFIO_DEVICE_GET_REGION_INFO";
    case VFIO_DEVICE_GET_IRQ_INFO: return "VFIO_DEVICE_GET_IRQ_INFO";
    case VFIO_DEVICE_SET_IRQS: return "VFIO_DEVICE_SET_IRQS";
    case VFIO_IOMMU_MAP_DMA: return "VFIO_IOMMU_MAP_DMA";
    case VFIO_IOMMU_UNMAP_DMA: return "VFIO_IOMMU_UNMAP_DMA";
    default: return "?";
  }
}

// A flat copy of a vfio_irq_set. The kernel structure ends in a variable-length byte array, so it
// cannot be compared with ==; here the descriptor from that array becomes an ordinary field.
struct IrqSet {
  uint32_t flags, index, start, count;
  int32_t eventfd;  // -1 when no data
  bool operator==(const IrqSet&) const = default;
};

// One pread or pwrite on the device descriptor. The offset is the one the kernel sees, region
// start plus register, so a wrong region shows up as clearly as a wrong register.
struct RegionAccess {
  char kind;  // 'r' or 'w'
  off_t offset;
  size_t size;
  uint32_t value;
  bool operator==(const RegionAccess&) const = default;
};

// Region layout of the fake card: BAR 0 4 KB of memory space (mappable),
// BAR 1 256 bytes of I/O space, BARs 2..5 absent, configuration 256 bytes.
constexpr uint64_t regionOffset(int index) { return uint64_t(index) << 40; }
// Starts lie 1 << 40 apart, so the offset alone tells which region was meant: configuration
// register 0x3C is (7 << 40) + 0x3C. BAR 1 lacks the MMAP flag, which the mapping refusal in the
// region test depends on.
const std::map<int, plat::VfioRegion> kRegions = {
    {0, {regionOffset(0), 0x1000, VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE | VFIO_REGION_INFO_FLAG_MMAP}},
    {1, {regionOffset(1), 0x100, VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE}},
    {7, {regionOffset(7), 0x100, VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE}},
};

// Descriptors are plain numbers with a name attached, and the name is what the log shows. Opens,
// ioctls, eventfd, mmap and munmap go into `calls`; region accesses go into `accesses`; close,
// read and readLink leave no log entry, so tests that look at the last call are not disturbed by
// them. By default the card is bound and usable, and a test changes the public fields to spoil one
// thing.
class FakeKernel : public plat::VfioKernel {
 public:
  explicit FakeKernel(const std::string& root = kRoot) {
    // The targets are handed back as text and not followed, so nothing has to exist at the other
    // end. The tests expect the driver name and the group number to come from the last path
    // component.
    links[root + "/sys/bus/pci/devices/" + kBdf + "/driver"] = "../../../bus/pci/drivers/vfio-pci";
    links[root + "/sys/bus/pci/devices/" + kBdf + "/iommu_group"] = "../../../kernel/iommu_groups/7";
    files = {root + "/dev/vfio/vfio", root + "/dev/vfio/7"};
  }

  int open(const std::string& path, int flags) override {
    // Logged before the outcome is decided, so a refused open appears in the log too.
    calls.push_back("open " + path);
    EXPECT_TRUE(flags & O_RDWR);
    if (path == failOpen) return failWith(failErrno);
    if (!files.count(path)) return failWith(ENOENT);
    // The descriptor is named after the last path component: "/tmp/fake-root/dev/vfio/7" gives
    // "7", which makes log lines such as "VFIO_GROUP_GET_STATUS 7".
    return newFd(path.substr(path.find_last_of('/') + 1));
  }
  int close(int fd) override {
    // Numbers are never handed out twice, so a second close of the same descriptor is caught here
    // instead of hitting a newer one.
    EXPECT_TRUE(openFds.count(fd)) << "closing fd " << fd << " twice or never opened";
    openFds.erase(fd);
    return 0;
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    const std::string name = ioctlName(request);
    calls.push_back(name + " " + fdNames[fd]);
    EXPECT_TRUE(openFds.count(fd)) << name << " on a closed fd";
    // The counter moves only when the name matches, because && stops early otherwise. With
    // failAfter = 3 the calls numbered 1 to 3 succeed and the fourth fails, as do later ones; with
    // 0 the first one fails. An empty failIoctl matches no name.
    if (name == failIoctl && ++ioctlCalls > failAfter) return failWith(failErrno);
    switch (request) {
      case VFIO_GET_API_VERSION: return apiVersion;
      case VFIO_CHECK_EXTENSION:
        // This request carries the IOMMU type in the argument itself, not behind a pointer, hence
        // the cast to an integer.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(arg), uintptr_t(VFIO_TYPE1_IOMMU));
        return type1Extension;
      case VFIO_SET_IOMMU: EXPECT_EQ(reinterpret_cast<uintptr_t>(arg), uintptr_t(VFIO_TYPE1_IOMMU)); return 0;
      case VFIO_GROUP_GET_STATUS: static_cast<vfio_group_status*>(arg)->flags = groupFlags; return 0;
      // The argument points to the container's descriptor. Looking up its name proves that the
      // container was passed and not, for instance, the group itself.
      case VFIO_GROUP_SET_CONTAINER: EXPECT_EQ(fdNames[*static_cast<int*>(arg)], "vfio"); return 0;
      case VFIO_GROUP_GET_DEVICE_FD: EXPECT_STREQ(static_cast<char*>(arg), kBdf); return newFd("device");
      case VFIO_DEVICE_GET_INFO: {
        auto* info = static_cast<vfio_device_info*>(arg);
        EXPECT_EQ(info->argsz, sizeof *info);
        info->flags = VFIO_DEVICE_FLAGS_PCI;
        info->num_regions = VFIO_PCI_NUM_REGIONS;
        info->num_irqs = VFIO_PCI_NUM_IRQS;
        return 0;
      }
      case VFIO_DEVICE_GET_REGION_INFO: {
        auto* info = static_cast<vfio_region_info*>(arg);
        EXPECT_EQ(info->argsz, sizeof *info);
        const auto it = kRegions.find(int(info->index));
        // An absent region is answered with size 0 and not with an error, so opening the device
        // goes on and the BAR simply has no bytes to access.
        const plat::VfioRegion region = it == kRegions.end() ? plat::VfioRegion{regionOffset(info->index), 0, 0} : it->second;
        info->offset = region.offset;
        info->size = region.size;
        info->flags = region.flags;
        return 0;
      }
      case VFIO_DEVICE_GET_IRQ_INFO: {
        auto* info = static_cast<vfio_irq_info*>(arg);
        EXPECT_EQ(info->index, uint32_t(VFIO_PCI_INTX_IRQ_INDEX));
        info->count = intxCount;
        info->flags = VFIO_IRQ_INFO_EVENTFD | VFIO_IRQ_INFO_MASKABLE | VFIO_IRQ_INFO_AUTOMASKED;
        return 0;
      }
      case VFIO_DEVICE_SET_IRQS: {
        auto* set = static_cast<vfio_irq_set*>(arg);
        const bool hasFd = set->flags & VFIO_IRQ_SET_DATA_EVENTFD;
        // The size has to count the trailing descriptor when there is one: the header plus 4 bytes
        // with an eventfd, the bare header without.
        EXPECT_EQ(set->argsz, sizeof *set + (hasFd ? sizeof(int32_t) : 0));
        int32_t efd = -1;
        // The data field is a byte array, so the descriptor is copied out instead of being read
        // through a cast pointer. Without data, efd stays -1, the value the tests compare with.
        if (hasFd) std::memcpy(&efd, set->data, sizeof efd);
        irqSets.push_back({set->flags, set->index, set->start, set->count, efd});
        return 0;
      }
      case VFIO_IOMMU_MAP_DMA: maps.push_back(*static_cast<vfio_iommu_type1_dma_map*>(arg)); return 0;
      case VFIO_IOMMU_UNMAP_DMA: unmaps.push_back(*static_cast<vfio_iommu_type1_dma_unmap*>(arg)); return 0;
    }
    // Reached by a request that has no case above. ENOTTY is the usual errno for an ioctl that a
    // file does not understand.
    return failWith(ENOTTY);
  }
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    EXPECT_EQ(fdNames[fd], "device");
    if (failRegionAccess) return failWith(EIO);
    uint32_t value = 0;
    // Byte i is 0x11 * (i + 1), lowest first, so the value gives away the width: one byte reads
    // 0x11, two read 0x2211, four read 0x44332211.
    for (size_t i = 0; i < size; ++i) value |= uint32_t(0x11 * (i + 1)) << (8 * i);  // 11 22 33 44
    std::memcpy(buffer, &value, size);
    accesses.push_back({'r', offset, size, value});
    return ssize_t(size);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
    EXPECT_EQ(fdNames[fd], "device");
    if (failRegionAccess) return failWith(EIO);
    // Starts at zero because a narrow write fills only the low bytes: a one-byte write of 0x06 is
    // recorded as 0x06 with nothing stray above it.
    uint32_t value = 0;
    std::memcpy(&value, buffer, size);
    accesses.push_back({'w', offset, size, value});
    return ssize_t(size);
  }
  ssize_t read(int fd, void* buffer, size_t size) override {
    EXPECT_EQ(fdNames[fd], "eventfd");
    EXPECT_EQ(size, sizeof(uint64_t));
    // Follows a non-blocking eventfd: a zero counter fails with EAGAIN, and a successful read
    // returns the whole count and sets it back to zero. Two events before one read would therefore
    // arrive as a single delivery with the value 2.
    if (pendingInterrupts == 0) return failWith(EAGAIN);
    std::memcpy(buffer, &pendingInterrupts, sizeof pendingInterrupts);
    pendingInterrupts = 0;
    return sizeof(uint64_t);
  }
  int eventfd(unsigned initial, int flags) override {
    calls.push_back("eventfd");
    EXPECT_EQ(initial, 0u);
    EXPECT_EQ(flags, EFD_NONBLOCK | EFD_CLOEXEC);
    if (failEventfd) return failWith(EMFILE);
    return newFd("eventfd");
  }
  void* mmap(void*, size_t size, int protection, int flags, int fd, off_t offset) override {
    calls.push_back("mmap " + fdNames[fd] + " " + std::to_string(offset) + " " + std::to_string(size));
    EXPECT_EQ(protection, PROT_READ | PROT_WRITE);
    EXPECT_EQ(flags, MAP_SHARED);
    // The address of a member serves as the mapping, which is enough to compare pointers. It does
    // not have `size` bytes behind it, so a test must not access a mapped BAR through it.
    return &mapped;
  }
  int munmap(void* address, size_t size) override {
    calls.push_back("munmap " + std::to_string(size));
    EXPECT_EQ(address, &mapped);
    return 0;
  }
  bool readLink(const std::string& path, std::string& target) override {
    const auto it = links.find(path);
    if (it == links.end()) {
      // Callers see the failure as they would from readlink: -1 style reporting through errno,
      // here as a false result with ENOENT.
      errno = ENOENT;
      return false;
    }
    target = it->second;
    return true;
  }

  std::map<std::string, std::string> links;
  std::set<std::string> files;
  std::map<int, std::string> fdNames;
  std::set<int> openFds;
  std::vector<std::string> calls;
  std::vector<IrqSet> irqSets;
  std::vector<vfio_iommu_type1_dma_map> maps;
  std::vector<vfio_iommu_type1_dma_unmap> unmaps;
  std::vector<RegionAccess> accesses;
  // The fake eventfd's counter. A test raises it to make an interrupt arrive, and read() clears
  // it.
  uint64_t pendingInterrupts = 0;
  int apiVersion = VFIO_API_VERSION;
  int type1Extension = 1;
  uint32_t groupFlags = VFIO_GROUP_FLAGS_VIABLE;
  uint32_t intxCount = 1;
  long mapped = 0;

  // Failure injection: the named ioctl fails after `failAfter` successes.
  std::string failIoctl, failOpen;
  // failErrno serves both failIoctl and failOpen. The two switches below have fixed codes instead:
  // EMFILE for the eventfd and EIO for region accesses.
  int failAfter = 0, ioctlCalls = 0, failErrno = EPERM;
  bool failEventfd = false, failRegionAccess = false;

 private:
  int failWith(int error) {
    errno = error;
    return -1;
  }
  // Shared by files, the device and the eventfd, so that an empty openFds after closing means that
  // nothing of any kind was left open. Names stay in fdNames after a close.
  int newFd(const std::string& name) {
    const int fd = nextFd++;
    fdNames[fd] = name;
    openFds.insert(fd);
    return fd;
  }
  int nextFd = 1000;  // apart from the process's real files
};

// The fake VFIO over a fake tree whose other files are real: the host's
// whole life with a card bound to vfio-pci.
class TreeKernel : public FakeKernel {
 public:
  explicit TreeKernel(const std::string& root) : FakeKernel(root) {}
  int open(const std::string& path, int flags) override {
    // Only the two /dev/vfio paths listed in `files` are faked; other paths open the real file in
    // the temporary tree. The set `real` remembers which side a descriptor belongs to, and the
    // methods below choose by it.
    if (files.count(path)) return FakeKernel::open(path, flags);
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0) real.insert(fd);
    return fd;
  }
  int close(int fd) override {
    if (!real.count(fd)) return FakeKernel::close(fd);
    // Forgotten before the real close, since the system may hand the same number out again for the
    // next file.
    real.erase(fd);
    return ::close(fd);
  }
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    return real.count(fd) ? ::pread(fd, buffer, size, offset) : FakeKernel::pread(fd, buffer, size, offset);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
    return real.count(fd) ? ::pwrite(fd, buffer, size, offset) : FakeKernel::pwrite(fd, buffer, size, offset);
  }
  void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) override {
    // A valid descriptor means a BAR of the fake device. A descriptor of -1 means anonymous
    // memory, the host's pool, which has to be real because programs read and write it.
    if (fd >= 0) return FakeKernel::mmap(address, size, protection, flags, fd, offset);
    calls.push_back("mmap pool");
    // Only the latest anonymous mapping is remembered. Should the host ever make two, unmapping
    // the first would go to FakeKernel::munmap and fail its address check.
    pool = ::mmap(address, size, protection, flags, fd, offset);
    return pool;
  }
  int munmap(void* address, size_t size) override {
    if (address != pool) return FakeKernel::munmap(address, size);
    // The marker that the last test uses to place the release of the pool among the VFIO calls. It
    // needs its own text, as BAR unmappings are logged with a size.
    calls.push_back("munmap pool");
    return ::munmap(address, size);
  }
  std::set<int> real;
  void* pool = nullptr;
};

std::string devicePath(const char* leaf) { return std::string(kRoot) + "/sys/bus/pci/devices/" + kBdf + "/" + leaf; }

// What sysfs and /dev say decides between a working device and one line that
// names the driver in use and the commands that hand the card to vfio-pci.
TEST(Vfio, RefusalLinesNameTheDriverAndHowToBindVfioPci) {
  // The commands name the real /sys and not the fake root, because they are meant to be typed on
  // the machine. The override has to be written before the probe, as the probe is what picks the
  // driver.
  const std::string tail = std::string("echo vfio-pci > /sys/bus/pci/devices/") + kBdf + "/driver_override; echo " + kBdf +
                           " > /sys/bus/pci/drivers_probe";
  // Comes before the other commands and only when some driver holds the card, since a bound device
  // is not probed again.
  const std::string unbind = std::string("echo ") + kBdf + " > /sys/bus/pci/devices/" + kBdf + "/driver/unbind; ";
  struct Case {
    const char* what;
    const char* driver;  // link target, null for none
    bool group, dev;
    std::string refusal;
  };
  // In the third case the driver, the group and /dev/vfio are all wrong, and the expected line is
  // still the one about the driver, with modprobe put first. That pins the precedence: the binding
  // is reported before the other two.
  const Case cases[] = {
      {"other driver", "../../../bus/pci/drivers/snd_x", true, true,
       std::string("linux: ") + kBdf + " is bound to snd_x (not vfio-pci): DMA and interrupts need it; bind it with: " +
           unbind + tail},
      {"no driver", nullptr, true, true,
       std::string("linux: ") + kBdf + " is bound to no driver (not vfio-pci): DMA and interrupts need it; bind it with: " +
           tail},
      {"other driver, no /dev/vfio", "../../../bus/pci/drivers/snd_x", false, false,
       std::string("linux: ") + kBdf +
           " is bound to snd_x (not vfio-pci): DMA and interrupts need it; bind it with: modprobe vfio-pci; " + unbind +
           tail},
      {"vfio-pci, no /dev/vfio", "../../../bus/pci/drivers/vfio-pci", true, false,
       std::string("linux: ") + kBdf + " is bound to vfio-pci but there is no /dev/vfio/vfio: DMA and interrupts need it"},
      {"vfio-pci, no IOMMU group", "../../../bus/pci/drivers/vfio-pci", false, true,
       std::string("linux: ") + kBdf +
           " has no IOMMU group: DMA and interrupts need the IOMMU, enabled in the firmware setup and on the kernel "
           "command line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKernel kernel;
    if (c.driver) kernel.links[devicePath("driver")] = c.driver;
    else kernel.links.erase(devicePath("driver"));
    if (!c.group) kernel.links.erase(devicePath("iommu_group"));
    if (!c.dev) kernel.files.clear();

    const plat::VfioProbe probe = plat::probeVfio(kernel, kRoot, kBdf);
    EXPECT_EQ(probe.refusal, c.refusal);
    // The group is reported even when the probe refuses for another reason; -1 stands for no
    // iommu_group link.
    EXPECT_EQ(probe.group, c.group ? kGroup : -1);

    // Opening has to give the very line the probe gave, and has to stop there: the loop below
    // finds no ioctl in the log, as their names begin with "VFIO".
    plat::VfioDevice device(kernel, kRoot, kBdf);
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_EQ(error, c.refusal);
    for (const std::string& call : kernel.calls) EXPECT_EQ(call.rfind("VFIO", 0), std::string::npos) << call;
    EXPECT_TRUE(kernel.openFds.empty());
  }

  // The untouched fake is the opposite case: an empty refusal means usable. The probe has to close
  // whatever it opened to find that out.
  FakeKernel kernel;
  const plat::VfioProbe probe = plat::probeVfio(kernel, kRoot, kBdf);
  EXPECT_EQ(probe.refusal, "");
  EXPECT_EQ(probe.driver, "vfio-pci");
  EXPECT_EQ(probe.group, kGroup);
  EXPECT_TRUE(kernel.openFds.empty());
}

TEST(Vfio, OpenSetsUpContainerGroupAndDeviceInOrder) {
  FakeKernel kernel;
  plat::VfioDevice device(kernel, kRoot, kBdf);
  std::string error;
  ASSERT_TRUE(device.open(error)) << error;
  // open() probes first, and the probe opens the container file once. Dropping that single entry
  // leaves the log starting at the open that is kept.
  kernel.calls.erase(kernel.calls.begin(), kernel.calls.begin() + 1);  // the probe's look at /dev/vfio/vfio
  // The order is the kernel's rule: the IOMMU type can be set only once a group is in the
  // container, and the device descriptor is given out only after that. The seven region queries
  // are BARs 0 to 5 and configuration space; the index 6 in between is not asked for.
  const std::vector<std::string> expected = {
      std::string("open ") + kRoot + "/dev/vfio/vfio",
      "VFIO_GET_API_VERSION vfio",
      "VFIO_CHECK_EXTENSION vfio",
      std::string("open ") + kRoot + "/dev/vfio/7",
      "VFIO_GROUP_GET_STATUS 7",
      "VFIO_GROUP_SET_CONTAINER 7",
      "VFIO_SET_IOMMU vfio",
      "VFIO_GROUP_GET_DEVICE_FD 7",
      "VFIO_DEVICE_GET_INFO device",
      "VFIO_DEVICE_GET_REGION_INFO device",
      "VFIO_DEVICE_GET_REGION_INFO device",
      "VFIO_DEVICE_GET_REGION_INFO device",
      "VFIO_DEVICE_GET_REGION_INFO device",
      "VFIO_DEVICE_GET_REGION_INFO device",
      "VFIO_DEVICE_GET_REGION_INFO device",
      "VFIO_DEVICE_GET_REGION_INFO device",
  };
  EXPECT_EQ(kernel.calls, expected);
  for (const auto& [index, region] : kRegions) {
    EXPECT_EQ(device.region(index).offset, region.offset);
    EXPECT_EQ(device.region(index).size, region.size);
  }
  EXPECT_EQ(device.region(2).size, 0u);

  device.close();
  EXPECT_TRUE(kernel.openFds.empty());
}

TEST(Vfio, ThePoolIsMappedAtItsOwnBusAddressesReadableAndWritable) {
  FakeKernel kernel;
  plat::VfioDevice device(kernel, kRoot, kBdf);
  std::string error;
  ASSERT_TRUE(device.open(error)) << error;

  // 0xA0000 - 0x20000 is 0x80000 bytes, or 128 pages of 4 KB.
  constexpr uint64_t kPoolStart = 0x20000, kPoolSize = 0xA0000 - 0x20000;
  // Page alignment matters here, because mapDma refuses a host address that is not on a page
  // boundary, and so does the IOMMU.
  void* pool = std::aligned_alloc(0x1000, kPoolSize);
  ASSERT_TRUE(device.mapDma(pool, kPoolStart, kPoolSize, error)) << error;
  ASSERT_EQ(kernel.maps.size(), 1u);
  const vfio_iommu_type1_dma_map& map = kernel.maps[0];
  EXPECT_EQ(map.argsz, sizeof map);
  EXPECT_EQ(map.flags, uint32_t(VFIO_DMA_MAP_FLAG_READ | VFIO_DMA_MAP_FLAG_WRITE));
  // Host address and bus address are separate: the buffer may lie anywhere, while the card has to
  // see it starting at 0x20000.
  EXPECT_EQ(map.vaddr, reinterpret_cast<uintptr_t>(pool));
  EXPECT_EQ(map.iova, kPoolStart);
  EXPECT_EQ(map.size, kPoolSize);

  // Nothing that is not whole pages is handed to the IOMMU.
  struct Bad {
    uint64_t hostOffset, iova, size;
  };
  // Each entry breaks one condition and keeps the others: a host address off by 8, a bus address
  // off by 16, a size of one page plus 16 bytes, and a size of zero, which gets the same message.
  for (const Bad& bad : {Bad{8, kPoolStart, 0x1000}, Bad{0, kPoolStart + 16, 0x1000}, Bad{0, kPoolStart, 0x1010},
                         Bad{0, kPoolStart, 0}}) {
    EXPECT_FALSE(device.mapDma(static_cast<char*>(pool) + bad.hostOffset, bad.iova, bad.size, error));
    EXPECT_NE(error.find("is not page-aligned"), std::string::npos) << error;
  }
  EXPECT_EQ(kernel.maps.size(), 1u);

  // Closing has to undo the one mapping that was accepted and none of the refused ones. The buffer
  // is freed only afterwards, because the mapping refers to it until then.
  device.close();
  ASSERT_EQ(kernel.unmaps.size(), 1u);
  EXPECT_EQ(kernel.unmaps[0].iova, kPoolStart);
  EXPECT_EQ(kernel.unmaps[0].size, kPoolSize);
  std::free(pool);
}

TEST(Vfio, RegionAccessesHaveTheirWidthAndOffset) {
  FakeKernel kernel;
  plat::VfioDevice device(kernel, kRoot, kBdf);
  std::string error;
  ASSERT_TRUE(device.open(error)) << error;

  uint32_t value = 0;
  ASSERT_TRUE(device.readRegion(plat::kVfioConfigRegion, 0x3C, 1, value, error)) << error;
  EXPECT_EQ(value, 0x11u);
  ASSERT_TRUE(device.readRegion(plat::kVfioConfigRegion, 0x02, 2, value, error)) << error;
  EXPECT_EQ(value, 0x2211u);
  ASSERT_TRUE(device.readRegion(0, 0x480, 4, value, error)) << error;
  EXPECT_EQ(value, 0x44332211u);
  ASSERT_TRUE(device.writeRegion(0, 0x008, 4, 0x00000003, error)) << error;
  // The last 2-byte access that fits: BAR 1 has 0x100 bytes, and 0xFE + 2 ends exactly there.
  ASSERT_TRUE(device.writeRegion(1, 0xFE, 2, 0xBEEF, error)) << error;
  ASSERT_TRUE(device.writeRegion(plat::kVfioConfigRegion, 0x04, 1, 0x06, error)) << error;
  const std::vector<RegionAccess> expected = {
      {'r', off_t(regionOffset(7) + 0x3C), 1, 0x11},       {'r', off_t(regionOffset(7) + 0x02), 2, 0x2211},
      {'r', off_t(regionOffset(0) + 0x480), 4, 0x44332211}, {'w', off_t(regionOffset(0) + 0x008), 4, 3},
      {'w', off_t(regionOffset(1) + 0xFE), 2, 0xBEEF},     {'w', off_t(regionOffset(7) + 0x04), 1, 0x06},
  };
  EXPECT_EQ(kernel.accesses, expected);

  // Accesses that would not be one access of their width within the region
  // reach nothing.
  struct Bad {
    int region;
    uint64_t offset;
    int width;
    const char* error;
  };
  const std::string line = std::string("linux: ") + kBdf + ": ";
  // In order: an offset just past the end; one that is misaligned and also runs to 0x1002 in a
  // region of 0x1000; one inside the region but not a multiple of 4; a width that is not 1, 2 or
  // 4; a BAR of size 0; an index that open() does not query; and the first byte after
  // configuration space.
  const Bad bads[] = {
      {0, 0x1000, 4, "no 4-byte access at 0x1000 of BAR 0: Invalid argument"},
      {0, 0xFFE, 4, "no 4-byte access at 0xFFE of BAR 0: Invalid argument"},
      {0, 0x002, 4, "no 4-byte access at 0x2 of BAR 0: Invalid argument"},
      {1, 0x010, 3, "no 3-byte access at 0x10 of BAR 1: Invalid argument"},
      {2, 0x000, 4, "no 4-byte access at 0x0 of BAR 2: Invalid argument"},
      {6, 0x000, 4, "no 4-byte access at 0x0 of region 6: Invalid argument"},
      {plat::kVfioConfigRegion, 0x100, 1, "no 1-byte access at 0x100 of configuration space: Invalid argument"},
  };
  for (const Bad& bad : bads) {
    EXPECT_FALSE(device.readRegion(bad.region, bad.offset, bad.width, value, error));
    EXPECT_EQ(error, line + bad.error);
    EXPECT_FALSE(device.writeRegion(bad.region, bad.offset, bad.width, 0, error));
    EXPECT_EQ(error, line + bad.error);
  }
  // The refusals have to come before the system call, so the count of accesses is the same as
  // before the loop.
  EXPECT_EQ(kernel.accesses.size(), expected.size());

  kernel.failRegionAccess = true;
  EXPECT_FALSE(device.readRegion(0, 0x10, 4, value, error));
  EXPECT_EQ(error, line + "reading 4 bytes at 0x10 of BAR 0 failed: Input/output error");
  EXPECT_FALSE(device.writeRegion(plat::kVfioConfigRegion, 0x4, 2, 0, error));
  EXPECT_EQ(error, line + "writing 2 bytes at 0x4 of configuration space failed: Input/output error");

  // A memory BAR can be mapped whole; an I/O BAR cannot.
  EXPECT_NE(device.mapRegion(0, error), nullptr);
  // The whole BAR is mapped, starting at its region offset. For BAR 0 that offset is 0, so the log
  // reads "mmap device 0 4096".
  EXPECT_EQ(kernel.calls.back(), "mmap device " + std::to_string(regionOffset(0)) + " 4096");
  EXPECT_EQ(device.mapRegion(1, error), nullptr);
  EXPECT_EQ(error, line + "BAR 1 cannot be mapped: Operation not supported");
  device.close();
  // Closing the device also releases the mapping that mapRegion made. It is the last log entry
  // because the fake does not log closes.
  EXPECT_EQ(kernel.calls.back(), "munmap 4096");
}

TEST(Vfio, TheInterruptArrivesOnAnEventfdAndIsUnmaskedAfterDelivery) {
  FakeKernel kernel;
  plat::VfioDevice device(kernel, kRoot, kBdf);
  std::string error;
  // Polling is allowed at any time: without an eventfd the answer is simply no, both here and
  // after close() at the end.
  EXPECT_FALSE(device.pollInterrupt());
  ASSERT_TRUE(device.open(error)) << error;
  // An open device is not enough for unmasking; the interrupt has to be enabled first.
  EXPECT_FALSE(device.unmaskInterrupt(error));
  ASSERT_TRUE(device.enableInterrupt(error)) << error;

  int eventfd = -1;
  // The device does not tell its eventfd, so the number is found through the name the fake gave
  // it.
  for (const auto& [fd, name] : kernel.fdNames)
    if (name == "eventfd") eventfd = fd;
  ASSERT_GE(eventfd, 0);
  // One interrupt starting at number 0, with the eventfd as data: from then on the kernel signals
  // that descriptor when INTx fires.
  const IrqSet trigger{VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER, VFIO_PCI_INTX_IRQ_INDEX, 0, 1, eventfd};
  ASSERT_EQ(kernel.irqSets, std::vector<IrqSet>{trigger});

  EXPECT_FALSE(device.pollInterrupt());
  kernel.pendingInterrupts = 1;
  EXPECT_TRUE(device.pollInterrupt());
  EXPECT_FALSE(device.pollInterrupt());  // one delivery per event
  // The kernel masks a level-triggered INTx when it delivers it, so without this call no further
  // interrupt would arrive.
  ASSERT_TRUE(device.unmaskInterrupt(error)) << error;
  const IrqSet unmask{VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK, VFIO_PCI_INTX_IRQ_INDEX, 0, 1, -1};
  EXPECT_EQ(kernel.irqSets.back(), unmask);

  device.close();
  // A trigger request with no data and a count of 0 is how VFIO switches an interrupt index off.
  // It has to be sent while the device descriptor is still open.
  const IrqSet off{VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, VFIO_PCI_INTX_IRQ_INDEX, 0, 0, -1};
  EXPECT_EQ(kernel.irqSets.back(), off);
  EXPECT_TRUE(kernel.openFds.empty());
  EXPECT_FALSE(device.pollInterrupt());
}

// Every call that can fail ends its operation with one line naming it, and
// leaves no file open once the device is closed.
TEST(Vfio, EachFailingCallEndsWithOneLine) {
  const std::string line = std::string("linux: ") + kBdf + ": ";
  struct Case {
    std::string failIoctl;
    int failAfter;
    int errnoValue;
    // The operation that is expected to fail. The ones it depends on have to succeed first, so a
    // failure that comes too early is not mistaken for the right one.
    enum { Open, Map, Irq, Unmask } step;
    std::string error;
  };
  // failAfter picks among repeated calls. For the region query, 3 lets BARs 0 to 2 pass and hits
  // BAR 3, and 6 lets all BARs pass and hits configuration space. For VFIO_DEVICE_SET_IRQS, 0 hits
  // the enabling and 1 the unmasking.
  const Case cases[] = {
      {"VFIO_GET_API_VERSION", 0, EPERM, Case::Open, "VFIO_GET_API_VERSION failed: Operation not permitted"},
      {"VFIO_CHECK_EXTENSION", 0, EPERM, Case::Open, "VFIO_CHECK_EXTENSION (type 1) failed: Operation not permitted"},
      {"VFIO_GROUP_GET_STATUS", 0, EPERM, Case::Open, "VFIO_GROUP_GET_STATUS on /dev/vfio/7 failed: Operation not permitted"},
      {"VFIO_GROUP_SET_CONTAINER", 0, EBUSY, Case::Open,
       "VFIO_GROUP_SET_CONTAINER on /dev/vfio/7 failed: Device or resource busy"},
      {"VFIO_SET_IOMMU", 0, EINVAL, Case::Open, "VFIO_SET_IOMMU (type 1) failed: Invalid argument"},
      {"VFIO_GROUP_GET_DEVICE_FD", 0, EBUSY, Case::Open, "VFIO_GROUP_GET_DEVICE_FD failed: Device or resource busy"},
      {"VFIO_DEVICE_GET_INFO", 0, EIO, Case::Open, "VFIO_DEVICE_GET_INFO failed: Input/output error"},
      {"VFIO_DEVICE_GET_REGION_INFO", 3, EIO, Case::Open,
       "VFIO_DEVICE_GET_REGION_INFO for BAR 3 failed: Input/output error"},
      {"VFIO_DEVICE_GET_REGION_INFO", 6, EIO, Case::Open,
       "VFIO_DEVICE_GET_REGION_INFO for configuration space failed: Input/output error"},
      {"VFIO_IOMMU_MAP_DMA", 0, ENOMEM, Case::Map,
       "VFIO_IOMMU_MAP_DMA of 0x80000 bytes at bus address 0x20000 failed: Cannot allocate memory"},
      {"VFIO_DEVICE_GET_IRQ_INFO", 0, EIO, Case::Irq, "VFIO_DEVICE_GET_IRQ_INFO (INTx) failed: Input/output error"},
      {"VFIO_DEVICE_SET_IRQS", 0, EINVAL, Case::Irq, "VFIO_DEVICE_SET_IRQS (INTx to eventfd) failed: Invalid argument"},
      {"VFIO_DEVICE_SET_IRQS", 1, EIO, Case::Unmask, "VFIO_DEVICE_SET_IRQS (INTx unmask) failed: Input/output error"},
  };
  // One buffer serves all cases, which works because each device is closed before the next case
  // begins.
  void* pool = std::aligned_alloc(0x1000, 0x80000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failIoctl + " after " + std::to_string(c.failAfter));
    FakeKernel kernel;
    kernel.failIoctl = c.failIoctl;
    kernel.failAfter = c.failAfter;
    kernel.failErrno = c.errnoValue;
    plat::VfioDevice device(kernel, kRoot, kBdf);
    std::string error;
    bool ok = device.open(error);
    if (c.step != Case::Open) {
      ASSERT_TRUE(ok) << error;
      if (c.step == Case::Map) ok = device.mapDma(pool, 0x20000, 0x80000, error);
      if (c.step == Case::Irq) ok = device.enableInterrupt(error);
      if (c.step == Case::Unmask) ok = device.enableInterrupt(error) && device.unmaskInterrupt(error);
    }
    EXPECT_FALSE(ok);
    // rfind with position 0 can match only at the start, so this checks the prefix. The next check
    // looks for the text anywhere, which lets a message add advice after it.
    EXPECT_EQ(error.rfind(line, 0), 0u) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // Called after a failed open as well, so close() has to cope with a device that was never
    // fully set up.
    device.close();
    EXPECT_TRUE(kernel.openFds.empty());
  }
  std::free(pool);

  struct Other {
    const char* what;
    void (*arrange)(FakeKernel&);
    std::string error;
  };
  // Apart from the busy group, these calls succeed but give an unsuitable answer: version 1 where
  // the header's version is expected, 0 for an unsupported extension, and group flags without the
  // viable bit. The busy group gets past the probe, which does not open the group file.
  const Other others[] = {
      {"group busy", [](FakeKernel& k) { k.failOpen = std::string(kRoot) + "/dev/vfio/7", k.failErrno = EBUSY; },
       "opening /dev/vfio/7 failed: Device or resource busy"},
      {"other API", [](FakeKernel& k) { k.apiVersion = 1; }, "/dev/vfio/vfio speaks another VFIO version"},
      {"no type-1 IOMMU", [](FakeKernel& k) { k.type1Extension = 0; },
       "the IOMMU does not offer type-1 mappings: Operation not supported"},
      {"group not viable", [](FakeKernel& k) { k.groupFlags = 0; },
       "IOMMU group 7 is not viable: bind every device in /sys/kernel/iommu_groups/7/devices to vfio-pci or to no "
       "driver"},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.what);
    FakeKernel kernel;
    o.arrange(kernel);
    plat::VfioDevice device(kernel, kRoot, kBdf);
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_EQ(error.rfind(line + o.error, 0), 0u) << error;
    // There is no close() before this check, unlike in the loop above: a failed open has to
    // release its descriptors by itself.
    EXPECT_TRUE(kernel.openFds.empty());
  }

  FakeKernel kernel;
  kernel.intxCount = 0;
  plat::VfioDevice device(kernel, kRoot, kBdf);
  std::string error;
  ASSERT_TRUE(device.open(error));
  EXPECT_FALSE(device.enableInterrupt(error));
  EXPECT_EQ(error, line + "the card offers no INTx interrupt: No such device");
  // The same open device is tried again, so a refused enableInterrupt must leave it in a state
  // where a later attempt gets as far as creating the eventfd.
  kernel.intxCount = 1;
  kernel.failEventfd = true;
  EXPECT_FALSE(device.enableInterrupt(error));
  EXPECT_EQ(error, line + "eventfd for the interrupt failed: Too many open files");
}

// The same look with the real system calls, on a sysfs and /dev tree of
// symbolic links and plain files in a temporary folder.
TEST(Vfio, TheRealKernelReadsTheTreeUnderItsRoot) {
  namespace fs = std::filesystem;
  // The process number keeps test runs that happen at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("vfio-tree-" + std::to_string(::getpid()));
  const fs::path device = root / "sys/bus/pci/devices" / kBdf;
  fs::create_directories(device);
  // The link dangles, as no snd_x folder is created. The probe therefore has to read the link's
  // text and cannot resolve the path.
  fs::create_symlink("../../../../bus/pci/drivers/snd_x", device / "driver");
  fs::create_symlink("../../../../kernel/iommu_groups/12", device / "iommu_group");
  plat::VfioKernel& kernel = plat::systemKernel();

  plat::VfioProbe probe = plat::probeVfio(kernel, root.string(), kBdf);
  EXPECT_EQ(probe.driver, "snd_x");
  // Two digits, unlike the fake's group 7, so taking just the last character would show.
  EXPECT_EQ(probe.group, 12);
  // The tree has no dev/vfio yet, so modprobe heads the commands; once the file exists, the next
  // probe has to leave it out.
  EXPECT_NE(probe.refusal.find("bind it with: modprobe vfio-pci; echo "), std::string::npos) << probe.refusal;

  fs::create_directories(root / "dev/vfio");
  std::ofstream(root / "dev/vfio/vfio").put('\n');
  // The root is passed with a trailing slash this time, which must not change the result.
  probe = plat::probeVfio(kernel, root.string() + "/", kBdf);
  EXPECT_EQ(probe.refusal.find("modprobe"), std::string::npos) << probe.refusal;
  EXPECT_NE(probe.refusal.find("is bound to snd_x (not vfio-pci)"), std::string::npos) << probe.refusal;

  // Bound to vfio-pci, but the "container" is a plain file: the first ioctl
  // fails and says so in one line.
  fs::remove(device / "driver");
  fs::create_symlink("../../../../bus/pci/drivers/vfio-pci", device / "driver");
  EXPECT_EQ(plat::probeVfio(kernel, root.string(), kBdf).refusal, "");
  plat::VfioDevice vfio(kernel, root.string(), kBdf);
  std::string error;
  EXPECT_FALSE(vfio.open(error));
  // A plain file can be opened for reading and writing, so the probe is satisfied, but it answers
  // the ioctl with ENOTTY. The group file does not exist in this tree and is not reached.
  EXPECT_EQ(error, std::string("linux: ") + kBdf + ": VFIO_GET_API_VERSION failed: Inappropriate ioctl for device");
  EXPECT_FALSE(vfio.isOpen());
  fs::remove_all(root);
}

// A card bound to vfio-pci is opened at start, before the program touches
// it (the kernel resets it when it is opened), and nothing is opened later;
// at the end it stops (interrupt off, IOMMU mappings gone) before the
// memory it could still write is given back.
TEST(Vfio, TheHostOpensBoundCardsAtStartAndStopsThemBeforeFreeingThePool) {
  fake::Tree t;
  t.addFunction(kBdf, fake::header(0x1D4B, 0x3A03, 0x040100, 0x0006, 11), {{0xFEBF1000, 0x1000}});
  std::filesystem::create_directories(std::filesystem::path(t.root()) / "dev/vfio");
  fake::Tree::write(std::filesystem::path(t.root()) / "dev/vfio/vfio", std::string());
  // Declared outside the host's block, so it outlives the host and can still be asked what the
  // destructor did.
  TreeKernel kernel(t.root());
  // Counts requests for the device descriptor, made on the group file "7". The count staying at 1
  // after attaching and arming shows that both use the device opened by claimBound().
  auto deviceOpens = [&] { return std::count(kernel.calls.begin(), kernel.calls.end(), "VFIO_GROUP_GET_DEVICE_FD 7"); };
  {
    plat::linuxhw::SysfsHost host(t.root(), kernel);
    host.claimBound();
    EXPECT_EQ(1, deviceOpens());
    EXPECT_EQ("VFIO (1 functions bound to vfio-pci; opened at start: 0000:00:09.0)", host.dmaSummary());
    std::string error;
    ASSERT_TRUE(host.attachDma(0, error)) << error;
    ASSERT_TRUE(host.armInterrupt(0, error)) << error;
    EXPECT_EQ(1, deviceOpens());
    // Arming has already logged a VFIO_DEVICE_SET_IRQS. Clearing the log leaves just what the
    // destructor does, so the search below cannot find the earlier entry.
    kernel.calls.clear();
  }
  // Gives the position of the first such call, or the length of the log if there is none. The
  // check that `freed` is below the length thus proves the pool was released, and a shutdown call
  // that never happened would fail its own comparison.
  const auto at = [&](const std::string& call) {
    return std::find(kernel.calls.begin(), kernel.calls.end(), call) - kernel.calls.begin();
  };
  const auto freed = at("munmap pool");
  ASSERT_LT(freed, static_cast<long>(kernel.calls.size()));
  EXPECT_LT(at("VFIO_DEVICE_SET_IRQS device"), freed);
  // Unmapping is asked of the container, hence "vfio", while the interrupt is switched off on the
  // device.
  EXPECT_LT(at("VFIO_IOMMU_UNMAP_DMA vfio"), freed);
  EXPECT_TRUE(kernel.openFds.empty());
}

}  // namespace
