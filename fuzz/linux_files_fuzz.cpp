// The Linux platform's reading of kernel files over fake trees built from
// the input: function folders with any names, `resource` text, `config`
// bytes, ROM images, `boot_vga`, a `driver` link, `/dev/mem` and the VFIO
// node; then the host's start, configuration reads and writes, BAR mappings
// (made and dropped, never touched: a real BAR is as long as its file), ROM
// and shadow reads, the low tables and the capability probing. No port is
// read or written and no real device file is opened: every path is under
// the fake root.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/sysfs_host.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process for the trees, on a memory file system where
// there is one.
const fs::path& treeRoot() {
  static const fs::path root = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("linux-files-fuzz-" + std::to_string(getpid()));
  }();
  return root;
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A file name from the input: no '/', not "." or "..", not empty.
std::string fileName(FuzzedDataProvider& in) {
  std::string name = in.ConsumeRandomLengthString(24);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "x";
  return name;
}

// A function's folder name: mostly the kernel's shape, sometimes anything.
std::string functionName(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) return fileName(in);
  char name[32];
  std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", in.ConsumeIntegralInRange(0, 1), in.ConsumeIntegral<uint8_t>(),
                in.ConsumeIntegralInRange(0, 33), in.ConsumeIntegralInRange(0, 8));
  return name;
}

void buildTree(FuzzedDataProvider& in, const fs::path& root) {
  const fs::path devices = root / "sys/bus/pci/devices";
  fs::create_directories(devices);
  fs::create_directories(root / "dev");
  const int functions = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < functions; ++i) {
    const fs::path d = devices / functionName(in);
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec) continue;
    put(d / "resource", in.ConsumeRandomLengthString(600));
    put(d / "config", in.ConsumeRandomLengthString(300));
    if (in.ConsumeBool()) put(d / "rom", in.ConsumeRandomLengthString(4096));
    if (in.ConsumeBool()) put(d / "boot_vga", in.ConsumeRandomLengthString(4));
    if (in.ConsumeBool()) fs::create_symlink("../../../bus/pci/drivers/" + fileName(in), d / "driver", ec);
    for (int bar = in.ConsumeIntegralInRange(0, 2); bar > 0; --bar)
      put(d / ("resource" + std::to_string(in.ConsumeIntegralInRange(0, 6))),
          std::string(in.ConsumeIntegralInRange(0, 3) * 4096, '\0'));
  }
  if (in.ConsumeBool()) put(root / "dev/mem", in.ConsumeRandomLengthString(0x600));
  if (in.ConsumeBool()) {
    fs::create_directories(root / "dev/vfio");
    put(root / "dev/vfio/vfio", "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fs::path& root = treeRoot();
  fs::remove_all(root);
  buildTree(in, root);
  {
    plat::linuxhw::SysfsHost host(root.string());
    host.privileged = true;
    host.refusal();
    host.dmaSummary();
    host.lowTables();
    host.shadowRom();
    for (size_t i = 0; i < host.functions().size(); ++i) {
      for (int k = in.ConsumeIntegralInRange(0, 4); k > 0; --k) {
        uint32_t value = 0;
        const uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 0x1000);
        const int width = 1 << in.ConsumeIntegralInRange(0, 2);
        if (in.ConsumeBool()) host.configWrite(i, offset, width, in.ConsumeIntegral<uint32_t>());
        else host.configRead(i, offset, width, value);
      }
      std::vector<uint8_t> image;
      std::string error;
      host.readRom(i, image, error);
      for (int bar = 0; bar < 6; ++bar)
        if (host.functions()[i].bars[bar].size() && !host.functions()[i].bars[bar].io) host.mapBar(i, bar, error);
    }
  }
  fs::remove_all(root);
  return 0;
}
