/*
 * Takes a run from its settings to its exit status. runSndcheck reads the initialisation file
 * first, because silent mode, the logs and the loop counter all come from it, then opens the
 * device, checks its clock and runs the test list. Any step that cannot go on calls finishRun,
 * which does not return, so later steps may rely on pSXDevice being complete.
 */
#include "sndcheck/run/run_flow.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/card_files.h"
#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/recorder.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/run_settings.h"
#include "sndcheck/run/test_kinds.h"

namespace {

constexpr uint32_t kSpClockInvalid = 0x2000;

void buildBanner(char* banner, size_t size) {
  const plat::DateTime t = plat::now();
  char date[16], time[16];
  // The remainders keep each field at two digits, so the text fits its buffer; the year 2026 shows
  // as 26.
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", t.month % 100, t.day % 100, t.year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  std::snprintf(banner, size, "\n%s %s - %s %s\n\n", kProgramTitle, kProgramVersion, date, time);
}

void countLoop(char* banner, size_t size) {
  // The new count is stored before the tests run, so a loop that dies still counts.
  uint32_t count = readLoopCount() + 1;
  writeLoopCount(count);
  size_t used = std::strlen(banner);
  std::snprintf(banner + used, size - used, "LOOP: %u \n\n", count);
}

// Finds the device, enables its windows and maps them; ends the run when
// the device cannot be used.
void openDevice() {
  pSXDevice = new (std::nothrow) SXDevice;
  if (!pSXDevice) {
    std::printf("Can not get memory for pSXDevice.\n");
    finishRun(2);
  }
  PciDevice* pci = openPciDevice(kAudioDeviceId, kAudioVendorId);
  // With errOnNoAudio clear, a machine without the device ends with status 0 and no test run.
  if (!pci) finishRun(runSettings.errOnNoAudio ? 3 : 0);
  pSXDevice->m_pPci = pci;
  pSXDevice->m_Ba0 = pci->bar0;
  pSXDevice->m_Ba1 = pci->bar1;
  pSXDevice->m_pHw = new (std::nothrow) SXHardware(pci->bar0, pci->bar1);
  if (!pSXDevice->m_pHw || !pSXDevice->m_pHw->IsMapped()) {
    std::printf("Can not get memory for pSXDevice->m_pHw.\n");
    finishRun(2);
  }
  if (!memorySpaceEnabled(*pci)) setMemorySpace(*pci, 1);
  if (!busMasterEnabled(*pci)) setBusMaster(*pci, 1);
  if (pci->bar0 == 0 || pci->bar1 == 0) {
    restorePciDevice(*pci);
    finishRun(3);
  }
}

}  // namespace

int runTests() {
  int result = 0;
  for (const TestHeader* t = runSettings.tests; t; t = t->next) {
    const TestKind* kind = testKindOf(t->type);
    if (!kind) continue;
    reportLine(kind->header);
    // The procedure leaves its bits in this global, so those of the test before must not carry
    // over.
    procedureBits = 0;
    recordStart(t);
    const uint32_t code = kind->run(pSXDevice, t);
    recordTest(t, code, procedureBits);
    result |= static_cast<int>(code);
    // The break comes after recordTest, so the failing test is still in the report.
    if (runSettings.exitOnFailure && result) break;
  }
  return result;
}

void runSndcheck(int argc, char** argv) {
  char banner[128];
  buildBanner(banner, sizeof banner);
  runSettings = RunSettings{};
  if (int result = parseIniFile(argc, argv)) {
    recordNotTested(iniMessages());
    finishRun(result);
  }
  if (runSettings.countLoops) countLoop(banner, sizeof banner);
  reportLine(banner);
  if (runSettings.configCards) configureCardFromFile();

  openDevice();
  printPciConfig(*pSXDevice->m_pPci);
  recordDevice(*pSXDevice->m_pPci);
  if (runSettings.configCards) saveCardConfig(*pSXDevice->m_pPci, pSXDevice->m_Ba0, pSXDevice->m_Ba1);
  // Any nonzero value ends the run with status 3; the message appears only when bit 0x2000 is
  // among its bits.
  if (uint32_t clock = pSXDevice->m_pHw->CheckSpClock()) {
    if (clock & kSpClockInvalid) reportLine("SXDevice SP Clock not valid.\n");
    finishRun(3);
  }
  finishRun(runTests());
}
