// The PCI configuration space of the audio device, reached only through the
// system's 32-bit PCI BIOS, which is found through the BIOS32 service
// directory.
#pragma once

#include <cstdint>

constexpr uint16_t kAudioDeviceId = 0x3A03, kAudioVendorId = 0x1D4B;

struct PciDevice {
  uint32_t bar0;          // configuration dword 0x10 as read
  uint32_t bar1;          // configuration dword 0x14 as read
  uint8_t command;        // byte 0x04 before the run changed anything
  uint8_t interruptLine;  // byte 0x3C before the run changed anything
  uint16_t deviceId;
  uint16_t vendorId;
  uint8_t bus;
  uint8_t devFn;          // device in bits 7..3, function in bits 2..0
};

// The 32-bit entry of the PCI BIOS; 0 until located.
extern uint32_t pciBiosEntry;

// Scans 0xE0000..0xFFFFF for BIOS32 directories and stores the PCI BIOS
// entry; 1 when exactly one entry was found.
int locatePciBios();
// Function B102h: the first device with these IDs; false when there is none.
bool findPciDevice(uint16_t deviceId, uint16_t vendorId, uint8_t& bus, uint8_t& devFn);

// Configuration reads and writes (B108h..B10Dh); false when the BIOS fails.
bool readConfigByte(uint8_t bus, uint8_t devFn, uint8_t reg, uint8_t& value);
bool readConfigWord(uint8_t bus, uint8_t devFn, uint8_t reg, uint16_t& value);
bool readConfigDword(uint8_t bus, uint8_t devFn, uint8_t reg, uint32_t& value);
bool writeConfigByte(uint8_t bus, uint8_t devFn, uint8_t reg, uint8_t value);
bool writeConfigWord(uint8_t bus, uint8_t devFn, uint8_t reg, uint16_t value);
bool writeConfigDword(uint8_t bus, uint8_t devFn, uint8_t reg, uint32_t value);

// A new record of the device with these IDs, or none.
PciDevice* openPciDevice(uint16_t deviceId, uint16_t vendorId);
int memorySpaceEnabled(const PciDevice& device);
int busMasterEnabled(const PciDevice& device);
int setMemorySpace(const PciDevice& device, int on);
int setBusMaster(const PciDevice& device, int on);
// Writes the record's command byte and interrupt line back.
int restorePciDevice(const PciDevice& device);
