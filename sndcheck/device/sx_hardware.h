// Access to the accelerator's two register windows and its AC97 codec, and
// the bring-up steps of the chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.h"

// The signal processor's image: three segments, copied as 32-bit words.
struct SpSegment {
  uint32_t ba1Offset;
  uint32_t bytes;
};
constexpr SpSegment kSpSegments[3] = {{0x00000, 0x3000}, {0x10000, 0x3800}, {0x20000, 0x7000}};
constexpr uint32_t kSpImageBytes = 0x3000 + 0x3800 + 0x7000;

class SXHardware {
 public:
  // Stores (maps) the two windows; touches no hardware.
  SXHardware(uint32_t ba0, uint32_t ba1);
  ~SXHardware();
  SXHardware(const SXHardware&) = delete;
  SXHardware& operator=(const SXHardware&) = delete;
  bool IsMapped() const { return m_Ba0 != 0 && m_Ba1 != 0; }

  // Offsets below 0x1000 are BA0 registers, from 0x1000 on AC97 registers.
  uint32_t ReadRegister(uint32_t offset);
  int WriteRegister(uint32_t offset, uint32_t value);
  uint32_t ReadDspMemory(uint32_t offset);
  void WriteDspMemory(uint32_t offset, uint32_t value);
  int WriteDspBlock(const uint32_t* words, uint32_t offset, uint32_t bytes);

  int ReadCodec(uint32_t index, uint32_t& value);
  int WriteCodec(uint32_t index, uint32_t value);

  int Initialize();
  int ClearSerialFifos();
  void ResetProcessor();
  int LoadDspImage(std::span<const uint32_t> image);
  void PowerUpDac();
  void PowerUpAdc();
  int CheckSpClock();

  // Streams (the processor's start and stop, and its capture).
  int Start();
  int Stop();
  void StartCapture(uint32_t address);
  uint32_t CaptureAddress();

  // The last value written to one of the shadowed BA0 registers.
  uint32_t Shadow(uint32_t offset) const;

 private:
  uint32_t readBa0(uint32_t offset);
  void writeBa0(uint32_t offset, uint32_t value);
  bool waitCommandDone();

  // Shadows of BA0 0x400, 0x404, 0x408, 0x40C, 0x420, 0x428 and 0x42C, in
  // that order.
  uint32_t m_Shadows[7] = {};
  plat::Handle m_Ba0 = 0, m_Ba1 = 0;
  uint32_t m_Spcr = 0;
};
