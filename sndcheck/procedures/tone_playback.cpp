// The audible test: the processor's test signal plays on the chosen output,
// left then right (or both at once), and the operator says whether it was
// heard.
#include <cstdio>

#include "platform/platform.h"
#include "sndcheck/device/sp_image.h"
#include "sndcheck/device/timing.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/report.h"

namespace {

using namespace audible_bits;

// A negative duration plays nothing (it would otherwise wait for days).
uint32_t units(int duration) { return duration > 0 ? static_cast<uint32_t>(duration) : 0; }

uint32_t playTones(SXDevice* device, const AUDIBLE_TEST* test) {
  MixerSetup mixer = kMixerTemplate;
  if (device->OpenForStreaming(spImage())) return kOpenFailed;
  device->m_pHw->Start();
  std::snprintf(mixer.output, sizeof mixer.output, "%s", test->output);
  mixer.outputVolume = static_cast<uint32_t>(test->outputVolume);
  if (!test->simultaneous) mixer.channelMode = kLeftOnly;
  if (device->SetupMixer(mixer)) return kMixerFailed;
  delayUnits(units(test->leftDuration));
  if (!test->simultaneous) {
    mixer.channelMode = kRightOnly;
    if (device->SetupMixer(mixer)) return kMixerFailed;
    delayUnits(units(test->rightDuration));
  }
  device->m_pHw->Stop();
  return 0;
}

}  // namespace

uint32_t runAudibleTest(SXDevice* device, const AUDIBLE_TEST* test) {
  procedureBits = playTones(device, test);
  if (uint32_t played = procedureBits) {
    reportLine("\n  * AUDIBLE TONE TEST .......... FAILED \n");
    if (played & kMixerFailed) reportLine("     ->  Error: Problem setting up AC97 mixer.\n");
    if (played & kOpenFailed) reportLine("     ->  Error: Problem loading DSP code.\n");
    reportLine("\n");
    return kAudibleTest;
  }
  const char* question = test->simultaneous ? "  * DID YOU HEAR A TONE? [Y/N] "
                                            : "  * DID YOU HEAR A LEFT TONE AND A RIGHT TONE? [Y/N] ";
  for (;;) {
    reportLine(question);
    std::fflush(stdout);
    int key = plat::readKeyEcho();
    // Nobody left to answer: the question is not asked for ever.
    if (key < 0) {
      reportLine("\n  * AUDIBLE TONE TEST .......... FAILED");
      reportLine("\n    ->  No answer: the console has no more input.");
      reportLine("\n");
      return kAudibleTest;
    }
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'Y') {
      reportLine("\n  * AUDIBLE TONE TEST .......... PASSED \n");
      return 0;
    }
    if (key == 'N') {
      reportLine("\n  * AUDIBLE TONE TEST .......... FAILED");
      reportLine("\n    ->  Problem in output path, or there are no speakers present.");
      reportLine("\n");
      return kAudibleTest;
    }
    std::printf("\n    ->  Invalid Entry\n");
  }
}
