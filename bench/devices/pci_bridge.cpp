/*
 * Fills in the configuration header of a PCI-to-PCI bridge with its buses already numbered, and
 * keeps a copy for powerOn().
 */
#include "bench/devices/pci_bridge.h"

namespace bench {

PciBridge::PciBridge(uint16_t vendor, uint16_t deviceId, int primary, int device, int function, int secondary,
                     bool multiFunction)
    : primary_(primary), device_(device), function_(function) {
  setDword(0x00, static_cast<uint32_t>(deviceId) << 16 | vendor);
  setDword(0x04, 0x02000007);                       // decoding and bus mastering on
  setDword(0x08, 0x06040001);                       // PCI-to-PCI bridge, revision 1
  setDword(0x0C, multiFunction ? 0x00810000 : 0x00010000);  // header type 1
  // Subordinate and secondary bus are equal: primary 0, secondary 1 gives 0x00010100.
  setDword(0x18, static_cast<uint32_t>(secondary) << 16 | static_cast<uint32_t>(secondary) << 8 |
                     static_cast<uint32_t>(primary));
  setWritable(0x04, 0x0000FFFF);
  // Taken last, so that the copy holds every value set above.
  boot_ = bytes_;
}

}  // namespace bench
