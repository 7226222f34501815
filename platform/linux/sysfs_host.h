// The Linux kernel as the provider's host: PCI functions from sysfs under a
// root prefix ("/" normally, a fake tree in tests), their configuration space
// from `config`, BARs mapped from `resourceN` (uncached, never the
// write-combining `_wc` files), ROMs from `rom`; ports through ioperm, or
// /dev/port for bytes only; the VGA arbiter around legacy VGA accesses;
// DMA and the card's interrupt through VFIO. Every file is reached through
// a VfioKernel, so that tests can give fake trees the kernel's own rules.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/host.h"
#include "platform/linux/vfio.h"

namespace plat::linuxhw {

class SysfsHost : public Host {
 public:
  // `root` is prefixed to every kernel path ("/" or a test's folder).
  explicit SysfsHost(std::string root, VfioKernel& kernel = systemKernel());
  ~SysfsHost() override;

  std::string refusal() override;
  const std::vector<Function>& functions() override { return functions_; }
  int configRead(size_t index, uint32_t offset, int width, uint32_t& value) override;
  int configWrite(size_t index, uint32_t offset, int width, uint32_t value) override;
  std::unique_ptr<HostWindow> mapBar(size_t index, int bar, std::string& error) override;
  bool readRom(size_t index, std::vector<uint8_t>& image, std::string& error) override;
  std::vector<uint8_t> shadowRom() override;
  std::vector<uint8_t> lowTables() override;

  bool canReach(uint16_t port, int width) override;
  std::string portSummary() override;
  uint32_t portIn(uint16_t port, int width) override;
  void portOut(uint16_t port, int width, uint32_t value) override;
  bool vgaLock(size_t index, std::string& error) override;
  void vgaUnlock(size_t index) override;

  uint64_t monotonicNs() override;
  uint64_t modelledPortCycle() override { return monotonicNs(); }
  void waitUntil(uint64_t ns) override;

  void claimBound() override;
  std::vector<std::string> startNotes() override { return notes_; }
  std::string dmaSummary() override;
  HostWindow* attachDma(size_t index, std::string& error) override;
  bool armInterrupt(size_t index, std::string& error) override;
  bool interruptAsserted() override;
  void interruptServed() override;

  int readKey() override;
  DateTime now() override;

  // Whether the process may use the kernel's interfaces (root); tests of a
  // fake tree set it.
  bool privileged = false;

 private:
  std::string devicePath(size_t index) const;
  // An open file of the tree that must be a regular file (sysfs gives no
  // other kind); -1 with the reason in `error`.
  int openRegular(const std::string& path, int flags, std::string& error);
  std::string readText(const std::string& path, std::string& error);
  void addFunction(const std::string& path, const std::string& name);
  // The `config` file of function `index`: read-write where the kernel
  // allows it. -errno when it cannot be opened.
  int configFd(size_t index);
  void probePorts();
  // The VFIO device of function `index`, opened at start; null with the
  // reason in `error`.
  VfioDevice* vfioOf(size_t index, std::string& error);
  void closeVfio();
  std::string root_;
  VfioKernel& kernel_;
  std::vector<Function> functions_;
  bool treeReadable_ = false;
  std::string treeFault_;          // a file no kernel gives, named with why
  std::vector<std::string> notes_;  // boards outside the domain the program addresses
  // A few `config` files kept open, the most recently used last; a machine
  // may have thousands of functions.
  struct ConfigFile {
    size_t index;
    int fd;
  };
  std::vector<ConfigFile> configFds_;
  std::map<size_t, int> writeRefused_;  // errno of the refused read-write open
  // Ports: wide accesses through ioperm below 0x400, bytes through /dev/port.
  bool ioperm_ = false;
  int iopermErrno_ = 0;
  int devPort_ = -1;
  bool portsProbed_ = false;
  int arbiter_ = -1;
  bool arbiterProbed_ = false;
  // DMA and the interrupt: the functions bound to vfio-pci, opened at start
  // (opening one resets it); one function at most reaches the pool.
  std::map<size_t, std::unique_ptr<VfioDevice>> vfio_;
  std::map<size_t, std::string> vfioRefused_;
  size_t poolIndex_ = 0;
  std::unique_ptr<HostWindow> pool_;
  VfioDevice* interrupt_ = nullptr;
  bool asserted_ = false;
  bool served_ = false;  // the handler ran while asserted_: the next look unmasks
};

}  // namespace plat::linuxhw
