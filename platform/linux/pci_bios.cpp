/*
 * Answers BIOS32 directory and PCI BIOS calls by editing a register block the way firmware would.
 * A caller finds the header built by firmwareArea, calls the directory entry with a service name,
 * adds the returned offset to the returned base and calls that address; call picks the handler by
 * comparing entry addresses. Searches run over the entry list passed in, register accesses go to
 * the ConfigTarget, and no state is kept between calls.
 */
#include "platform/linux/pci_bios.h"

namespace plat::linuxhw {

namespace {
constexpr uint32_t kServicePci = 0x49435024;  // "$PCI"
constexpr uint8_t kSuccessful = 0x00, kFuncNotSupported = 0x81, kBadVendorId = 0x83, kDeviceNotFound = 0x86,
                  kBadRegisterNumber = 0x87;

void setAh(Regs32& r, uint8_t status) {
  // AH holds the status and carry repeats it as pass or fail, so the two change together; AL and
  // the upper half of EAX survive.
  r.eax = (r.eax & 0xFFFF00FF) | uint32_t{status} << 8;
  r.carry = status != kSuccessful;
}

// The directory reports in AL alone and leaves carry as it was, unlike the calls that end in
// setAh.
void directoryCall(Regs32& r) {
  if ((r.ebx & 0xFF) != 0) {  // only the first entry of the directory exists
    r.eax = (r.eax & 0xFFFFFF00) | 0x81;
    return;
  }
  if (r.eax != kServicePci) {
    r.eax = (r.eax & 0xFFFFFF00) | 0x80;
    return;
  }
  r.eax &= 0xFFFFFF00;
  r.ebx = PciBios::kHeader;
  r.ecx = 0x10000;
  // An offset from the base in EBX: 0xF0000 + 0x20 = 0xF0020, the address that call compares with.
  r.edx = PciBios::kPciEntry - PciBios::kHeader;
}

const PciBios::Entry* nth(const std::vector<PciBios::Entry>& entries, int index, bool (*match)(const PciBios::Entry&, const Regs32&),
                          const Regs32& r) {
  // The index drops only on a match, so index 1 passes over one matching function and returns the
  // second; an index past the last match gives nullptr.
  for (const auto& e : entries)
    if (match(e, r) && index-- == 0) return &e;
  return nullptr;
}

void found(Regs32& r, const PciBios::Entry* e) {
  if (!e) return setAh(r, kDeviceNotFound);
  r.ebx = (r.ebx & 0xFFFF0000) | uint32_t{e->bus} << 8 | e->devFn;
  setAh(r, kSuccessful);
}

void pciCall(Regs32& r, const std::vector<PciBios::Entry>& entries, ConfigTarget& cfg) {
  const uint8_t ah = (r.eax >> 8) & 0xFF, al = r.eax & 0xFF;
  if (ah != 0xB1) return setAh(r, kFuncNotSupported);
  const int bus = (r.ebx >> 8) & 0xFF, dev = (r.ebx >> 3) & 0x1F, fn = r.ebx & 7;
  const int reg = r.edi & 0xFF;
  const int width = al == 0x08 || al == 0x0B ? 1 : al == 0x09 || al == 0x0C ? 2 : 4;
  // Width 4 is split off because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  switch (al) {
    case 0x01:  // installation check: mechanism 1, interface 2.10, last bus
      r.edx = 0x20494350;  // "PCI "
      r.ebx = (r.ebx & 0xFFFF0000) | 0x0210;
      // Relies on the entries being in bus order, so that the last one carries the highest bus.
      r.ecx = (r.ecx & 0xFFFFFF00) | (entries.empty() ? 0 : entries.back().bus);
      r.eax = (r.eax & 0xFFFFFF00) | 0x01;
      return setAh(r, kSuccessful);
    case 0x02:
      if ((r.edx & 0xFFFF) == 0xFFFF) return setAh(r, kBadVendorId);
      return found(r, nth(entries, r.esi & 0xFFFF,
                          [](const PciBios::Entry& e, const Regs32& q) {
                            return e.device == (q.ecx & 0xFFFF) && e.vendor == (q.edx & 0xFFFF);
                          },
                          r));
    case 0x03:
      return found(r, nth(entries, r.esi & 0xFFFF,
                          [](const PciBios::Entry& e, const Regs32& q) { return e.classCode == (q.ecx & 0xFFFFFF); }, r));
    case 0x08:
    case 0x09:
    case 0x0A: {
      if (reg % width) return setAh(r, kBadRegisterNumber);
      const uint32_t v = cfg.configRead(bus, dev, fn, reg, width);
      r.ecx = width == 4 ? v : (r.ecx & ~mask) | v;
      return setAh(r, kSuccessful);
    }
    case 0x0B:
    case 0x0C:
    case 0x0D:
      if (reg % width) return setAh(r, kBadRegisterNumber);
      cfg.configWrite(bus, dev, fn, reg, width, r.ecx & mask);
      return setAh(r, kSuccessful);
    default:
      return setAh(r, kFuncNotSupported);
  }
}
}  // namespace

std::vector<uint8_t> PciBios::firmwareArea() {
  std::vector<uint8_t> area(kAreaSize, 0);
  uint8_t* h = area.data() + (kHeader - kAreaBase);
  const uint8_t header[16] = {'_', '3', '2', '_',
                              kDirectoryEntry & 0xFF, (kDirectoryEntry >> 8) & 0xFF, (kDirectoryEntry >> 16) & 0xFF, 0,
                              0, 1, 0, 0, 0, 0, 0, 0};
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + (h[i] = header[i]));
  // Makes the sixteen bytes sum to zero modulo 256: the others add up to 0x43, so this one becomes
  // 0xBD.
  h[10] = static_cast<uint8_t>(0 - sum);
  return area;
}

void PciBios::call(uint32_t entry, Regs32& r, const std::vector<Entry>& entries, ConfigTarget& cfg) {
  if (entry == kDirectoryEntry) return directoryCall(r);
  if (entry == kPciEntry) return pciCall(r, entries, cfg);
  r.carry = true;
  r.eax = (r.eax & 0xFFFF00FF) | 0x8100;
}

}  // namespace plat::linuxhw
