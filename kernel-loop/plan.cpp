// The virtual PC a bench file describes, as the emulator's device arguments:
// a bridge for every bridge of the file, and a bench function for every
// board and audio card at its bus, device and function. Prints one argument
// per line after a line "keys HEX" (what is typed at the console, in hex),
// or one line and status 70 when the file describes no PC.
#include <cstdio>
#include <set>
#include <string>

#include "bench/config/bench_config.h"
#include "kernel-loop/shim/bench_shim.h"

namespace {

std::string busId(int bus) { return bus == 0 ? "pcie.0" : "bus" + std::to_string(bus); }

// The emulator's option syntax doubles a comma inside a value.
std::string optionValue(const std::string& s) {
  std::string out;
  for (char c : s) out += c == ',' ? std::string(",,") : std::string(1, c);
  return out;
}

std::string slot(int device, int function) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x.%d", device, function);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "";
  std::string error;
  std::optional<bench::BenchConfig> config = file.empty() ? bench::defaultBench() : bench::loadBenchFile(file, error);
  char why[512] = "";
  if (!config || diag_shim_open(file.c_str(), why, sizeof why) != 0) {
    std::printf("%s\n", config ? why : ("bench file " + error).c_str());
    return 70;
  }
  std::string keys;
  for (unsigned char c : config->consoleKeys) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    keys += hex;
  }
  std::printf("keys %s\n", keys.c_str());
  // Bridges once the bus they sit on exists.
  std::set<int> buses = {0};
  std::vector<bool> placed(config->bridges.size());
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < config->bridges.size(); ++i) {
      const bench::BridgeConfig& b = config->bridges[i];
      if (placed[i] || !buses.count(b.bus)) continue;
      placed[i] = progress = true;
      const bool multi = b.function1Secondary.has_value();
      for (int f = 0; f < (multi ? 2 : 1); ++f) {
        const int secondary = f ? *b.function1Secondary : b.secondary;
        buses.insert(secondary);
        std::printf("-device\npci-bridge,id=%s,bus=%s,addr=%s,chassis_nr=%d,shpc=off%s\n", busId(secondary).c_str(),
                    busId(b.bus).c_str(), slot(b.device, f).c_str(), secondary, multi && !f ? ",multifunction=on" : "");
      }
    }
  }
  for (int i = 0; i < diag_shim_function_count(); ++i) {
    DiagShimFunction fn;
    diag_shim_function(i, &fn);
    if (!buses.count(fn.bus)) {
      std::printf("%s: bus %d is reached by no bridge\n", fn.name, fn.bus);
      return 70;
    }
    std::printf("-device\ndiag-bench-pci,bus=%s,addr=%s,index=%d%s\n", busId(fn.bus).c_str(),
                slot(fn.device, fn.function).c_str(), i, file.empty() ? "" : (",bench=" + optionValue(file)).c_str());
  }
  return 0;
}
