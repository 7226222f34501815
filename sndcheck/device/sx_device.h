// The audio device: its hardware access object, its PCI record and the two
// window base addresses; the streaming bring-up and the mixer set-up of the
// tone tests.
#pragma once

#include <cstdint>
#include <span>

#include "sndcheck/device/sx_hardware.h"
#include "sndcheck/pcibios/pcibios.h"

// Channel modes of a mixer set-up.
constexpr uint32_t kRightOnly = 1, kLeftOnly = 2, kBothChannels = 3;

struct MixerSetup {
  char input[64];
  uint32_t inputVolume;
  char output[64];
  uint32_t outputVolume;
  uint32_t channelMode;
};

// 0..7 for the eight record source names, in the order of their codec select
// code; kUnknownInput for an empty or unknown name.
constexpr int kUnknownInput = 15;
int inputSourceCode(const char* name);

class SXDevice {
 public:
  SXDevice() = default;
  ~SXDevice();
  SXDevice(const SXDevice&) = delete;
  SXDevice& operator=(const SXDevice&) = delete;

  // Brings the chip up, resets the signal processor and loads its image,
  // powers the DAC and ADC: 0, 30 (bring-up failed) or 33 (image load).
  int OpenForStreaming(std::span<const uint32_t> spImage);
  // 0, or the status of the first codec write that failed.
  int SetupMixer(const MixerSetup& setup);

  SXHardware* m_pHw = nullptr;  // owned
  PciDevice* m_pPci = nullptr;  // owned
  uint32_t m_Ba0 = 0;
  uint32_t m_Ba1 = 0;
};

// The run's device (created by the run flow).
extern SXDevice* pSXDevice;
