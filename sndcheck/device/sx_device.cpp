#include "sndcheck/device/sx_device.h"

#include <cstring>
#include <iterator>

#include "sndcheck/device/registers.h"

SXDevice* pSXDevice = nullptr;

namespace {

constexpr uint32_t kMuted = 0x8000;
constexpr uint32_t kMostAttenuated = 0x3F;

// The record sources in the order of their codec select code.
constexpr const char* kRecordSources[] = {"MIC", "CD", "VIDEO", "AUX", "LINE_IN", "STEREO_MIX", "MONO_MIX", "PHONE"};

// Writes codec registers in order; stops at the first failing write.
class CodecWriter {
 public:
  explicit CodecWriter(SXHardware& hw) : hw_(hw) {}
  CodecWriter& operator()(uint32_t reg, uint32_t value) {
    if (status_ == 0) status_ = hw_.WriteRegister(kCodecBase + reg, value);
    return *this;
  }
  int status() const { return status_; }

 private:
  SXHardware& hw_;
  int status_ = 0;
};

void setupInput(CodecWriter& write, const MixerSetup& s) {
  if (s.input[0] == '\0') {
    write(kAc97RecordGain, kMuted);
    return;
  }
  // Record Select takes the source code for the left and the right channel.
  if (const int code = inputSourceCode(s.input); code != kUnknownInput)
    write(kAc97RecordSelect, static_cast<uint32_t>(code << 8 | code));
  write(kAc97RecordGain, s.inputVolume << 8 | s.inputVolume);
}

uint32_t stereoVolume(const MixerSetup& s) {
  switch (s.channelMode) {
    case kRightOnly: return s.outputVolume | kMostAttenuated << 8;
    case kLeftOnly: return s.outputVolume << 8 | kMostAttenuated;
    default: return s.outputVolume << 8 | s.outputVolume;
  }
}

void setupOutput(CodecWriter& write, const MixerSetup& s) {
  if (s.output[0] == '\0') {
    write(kAc97MasterVolume, kMuted)(kAc97HeadphoneVolume, kMuted)(kAc97MonoVolume, kMuted);
    return;
  }
  const uint32_t v = stereoVolume(s);
  if (std::strcmp(s.output, "LINE_OUT") == 0)
    write(kAc97MasterVolume, v)(kAc97HeadphoneVolume, kMuted)(kAc97MonoVolume, kMuted);
  else if (std::strcmp(s.output, "ALT_LINE_OUT") == 0)
    write(kAc97MasterVolume, kMuted)(kAc97HeadphoneVolume, v)(kAc97MonoVolume, kMuted);
  else if (std::strcmp(s.output, "MONO_OUT") == 0)
    write(kAc97MasterVolume, kMuted)(kAc97HeadphoneVolume, kMuted)(kAc97MonoVolume, s.outputVolume);
}

}  // namespace

int inputSourceCode(const char* name) {
  for (size_t i = 0; i < std::size(kRecordSources); ++i)
    if (std::strcmp(name, kRecordSources[i]) == 0) return static_cast<int>(i);
  return kUnknownInput;
}

SXDevice::~SXDevice() {
  delete m_pHw;
  delete m_pPci;
}

int SXDevice::OpenForStreaming(std::span<const uint32_t> spImage) {
  if (m_pHw->Initialize() != 0) return 30;
  m_pHw->ResetProcessor();
  if (m_pHw->LoadDspImage(spImage) != 0) return 33;
  m_pHw->PowerUpDac();
  m_pHw->PowerUpAdc();
  return 0;
}

// Every analog mixer input is muted: a recorded signal reaches the ADC only
// through Record Select, and the output carries only the PCM signal.
int SXDevice::SetupMixer(const MixerSetup& setup) {
  CodecWriter write(*m_pHw);
  setupInput(write, setup);
  setupOutput(write, setup);
  write(kAc97PcBeep, 0x8000)(kAc97Phone, 0x8008)(kAc97Mic, 0x8008)(kAc97LineIn, 0x8808)(kAc97Cd, 0x8808);
  write(kAc97Video, 0x8808)(kAc97Aux, 0x8808)(kAc97PcmOut, 0x0000)(kAc97GeneralPurpose, 0x0000);
  return write.status();
}
