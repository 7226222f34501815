// Digital functionality: the register window answers with the device's
// identity, and the sample RAM keeps two complementary patterns.
#include "sndcheck/device/registers.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/report.h"

namespace {
using namespace digital_bits;
constexpr uint32_t kPatternA = 0xA5A5A5A5, kPatternB = 0x5A5A5A5A;
constexpr int kPatternPairs = 10;

// The identity register holds the device ID in its upper half and the vendor ID in its lower half:
// IDs 0x3A03 and 0x1D4B must read back as 0x3A031D4B.
uint32_t checkIdentity(SXDevice* d) {
  uint32_t id = d->m_pHw->ReadRegister(kBa0Identity);
  bool ok = (id >> 16) == d->m_pPci->deviceId && (id & 0xFFFF) == d->m_pPci->vendorId;
  return ok ? 0 : kIdentityWrong;
}

// All the words are written before the first is read back, so a read cannot merely echo the write
// just before it. The old contents of these 80 bytes are not restored.
uint32_t checkSampleRam(SXHardware* hw) {
  for (uint32_t i = 0; i < kPatternPairs; ++i) {
    hw->WriteDspMemory(kBa1Data1 + 8 * i, kPatternA);
    hw->WriteDspMemory(kBa1Data1 + 4 + 8 * i, kPatternB);
  }
  for (uint32_t i = 0; i < kPatternPairs; ++i)
    if (hw->ReadDspMemory(kBa1Data1 + 8 * i) != kPatternA || hw->ReadDspMemory(kBa1Data1 + 4 + 8 * i) != kPatternB)
      return kSampleRamWrong;
  return 0;
}
}  // namespace

uint32_t runDigitalTest(SXDevice* device) {
  // The bitwise or runs both checks even when one fails, so a single report can name both faults.
  uint32_t failed = checkIdentity(device) | checkSampleRam(device->m_pHw);
  procedureBits = failed;
  reportLine("  * PCI ........................ ");
  if (!failed) {
    reportLine("PASSED\n");
    return 0;
  }
  reportLine("FAILED\n");
  if (failed & kIdentityWrong) reportLine("     ->  SXDevice Direct I/O Block not at Base Address 0.\n");
  if (failed & kSampleRamWrong) reportLine("     ->  SXDevice Sample RAM Failure.\n");
  reportLine("\n");
  return kDigitalTest;
}
