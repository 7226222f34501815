/*
 * Builds simulated audio machines from configuration text and gives each test a clean place to run
 * in. SetUp enters a scratch folder and installs a default machine; a test may then install
 * another and open the device behind the global pSXDevice. Installing resets the program's records
 * first, so the device has to be opened again afterwards.
 */
#include "test_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "sndcheck/device/sx_device.h"
#include "sndcheck/run/run_settings.h"

std::string audioBench(const std::string& keys, const std::string& tables) {
  std::string text = "[audio]\nbus = 0\ndevice = 9\n" + keys + "\n" + tables + "\n";
  // The defaults go after the caller's tables, and only when the caller has not given the same
  // header, so no table is defined twice.
  if (tables.find("[audio.loopback]") == std::string::npos) text += "[audio.loopback]\nfrom = \"LINE_OUT\"\nto = \"LINE_IN\"\n";
  if (tables.find("[audio.cd]") == std::string::npos) text += "[audio.cd]\n";
  return text;
}

void installBench(const std::string& benchText) {
  std::string error;
  auto config = bench::parseBenchText(benchText, "unit test bench", error);
  ASSERT_TRUE(config) << error;
  resetSndcheck();
  plat::benchInstall(bench::buildMachine(*config));
}

std::string captureStdout(const std::function<void()>& action) {
  // Text still buffered from before the capture would otherwise be flushed into it and counted as
  // the action's output.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void SndcheckTest::SetUp() {
  previous_ = std::filesystem::current_path();
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("sndcheck-unit-") + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" +
                     info->name();
  // Parameterized test names contain '/', which would split the folder name into a path.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  dir_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  std::filesystem::current_path(dir_);
  installBench(audioBench("irq = 11"));
}

void SndcheckTest::TearDown() {
  resetSndcheck();
  // Leave the scratch folder before deleting it, so the process never stands in a removed
  // directory.
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(dir_);
}

void openTestDevice() {
  PciDevice* pci = openPciDevice(kAudioDeviceId, kAudioVendorId);
  ASSERT_NE(pci, nullptr);
  setMemorySpace(*pci, 1);
  setBusMaster(*pci, 1);
  pSXDevice = new SXDevice;
  pSXDevice->m_pPci = pci;
  pSXDevice->m_Ba0 = pci->bar0;
  pSXDevice->m_Ba1 = pci->bar1;
  pSXDevice->m_pHw = new SXHardware(pci->bar0, pci->bar1);
}
