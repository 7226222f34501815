/*
 * Describes each kind of test in one table row: its section name, texts, defaults and the
 * functions that create, read, run, describe and release its record. Other code finds a row by
 * type or by section line and calls through it, so it needs no knowledge of the record types. A
 * record is created by its row's newRecord, filled by readKeys, passed to run and freed by
 * release. The functions of a row must agree on one record type, since they cast from TestHeader
 * without a check.
 */
#include "sndcheck/run/test_kinds.h"

#include <cstdio>
#include <new>

#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/recorder.h"

namespace {

// Highest attenuation step of an output volume register, and highest record
// gain step: a larger number would spill into the neighbouring bits.
constexpr int kMaxOutputVolume = 63, kMaxInputVolume = 15;

// The braces in `Record{}` set fields without a default to zero, so a key missing from the file
// leaves 0, or the record's own default such as a joystick rate of 1. The result is null after the
// row's message when memory runs out.
template <class Record>
Record* allocate(const TestKind& kind) {
  auto* record = new (std::nothrow) Record{};
  if (!record) {
    std::printf("%s", kind.noMemory);
    return nullptr;
  }
  record->type = kind.type;
  record->run = kind.runDefault;
  return record;
}

// For records that own nothing else. The pointer converts to TestHeader, the type the table and
// the test list use.
template <class Record>
TestHeader* newPlain(const TestKind& kind) {
  return allocate<Record>(kind);
}

// TestHeader has no virtual destructor, so the record must be deleted as the type it was allocated
// as.
template <class Record>
void releasePlain(TestHeader* test) {
  delete static_cast<Record*>(test);
}

// The procedures take their own record type.
template <class Record, uint32_t (*procedure)(SXDevice*, const Record*)>
uint32_t runWith(SXDevice* device, const TestHeader* test) {
  // The procedure is a template argument, so each instance is a plain function with the signature
  // the table needs.
  return procedure(device, static_cast<const Record*>(test));
}

// The digital test has no keys of its own; the row still needs a function to call.
void readNoKeys(TestHeader*, KeyReader&) {}

// The procedure takes no record, so this drops it instead of going through runWith.
uint32_t runDigital(SXDevice* device, const TestHeader*) { return runDigitalTest(device); }

void readJoystickKeys(TestHeader* t, KeyReader& r) {
  auto* j = static_cast<JOYSTICK_TEST*>(t);
  // The limits are the values the reader is to accept; the field already holds its default of 1
  // when the reader gets it.
  r.integer("JOYSTICK_RATE", j->joystickRate, 0, 3);
  r.integer("ADAPTER_TYPE", j->adapterType);  // other than 1 and 2: no check
}

void readMidiKeys(TestHeader* t, KeyReader& r) { r.integer("EXTERNAL", static_cast<MIDI_TEST*>(t)->external); }

void readAudibleKeys(TestHeader* t, KeyReader& r) {
  auto* a = static_cast<AUDIBLE_TEST*>(t);
  // Any duration: a negative one plays nothing, a long one is a long tone.
  r.integer("LEFT_DURATION", a->leftDuration);
  r.integer("RIGHT_DURATION", a->rightDuration);
  r.integer("SIMULTANEOUS", a->simultaneous);
  // The size goes along because the field is a fixed array of 32 characters.
  r.word("OUTPUT", a->output, sizeof a->output);
  r.integer("OUTPUT_VOLUME", a->outputVolume, 0, kMaxOutputVolume);
}

// Both loopback kinds: the record with the analysis parameters it owns.
TestHeader* newLoopback(const TestKind& kind) {
  // Two allocations, both or none: if the second fails, the first is deleted and the caller gets
  // null, so a loopback record in the list has its params.
  LOOPBACK_TEST* l = allocate<LOOPBACK_TEST>(kind);
  if (!l) return nullptr;
  l->params = new (std::nothrow) AudioDataParams;
  if (!l->params) {
    std::printf("Not enough RAM memory available for Audio Data Input Parameter Buffer\n");
    delete l;
    return nullptr;
  }
  // The parameters are allocated without braces, unlike the record, so they get their start values
  // here, before any key is read.
  initAudioDataParams(l->params);
  return l;
}

void releaseLoopback(TestHeader* test) {
  auto* loopback = static_cast<LOOPBACK_TEST*>(test);
  // The parameters go first, while the record that points to them still exists.
  delete loopback->params;
  delete loopback;
}

// The FFT_LEFT_ / FFT_RIGHT_ keys of a loopback section, in reading order.
void readLoopbackNumbers(KeyReader& r, AudioDataParams& p, bool withFrequencies) {
  // Frequencies are read ahead of the margins. The audio test passes false, because its tones are
  // fixed and the file cannot change them.
  if (withFrequencies) {
    r.number("FFT_LEFT_FREQ", p.left.targetFreq);
    r.number("FFT_RIGHT_FREQ", p.right.targetFreq);
  }
  r.number("FFT_LEFT_FREQ_MARGIN", p.left.freqMargin);
  r.number("FFT_RIGHT_FREQ_MARGIN", p.right.freqMargin);
  r.number("FFT_LEFT_LEVEL_TARGET", p.left.levelTarget);
  r.number("FFT_RIGHT_LEVEL_TARGET", p.right.levelTarget);
  r.number("FFT_LEFT_LEVEL_MARGIN", p.left.levelMargin);
  r.number("FFT_RIGHT_LEVEL_MARGIN", p.right.levelMargin);
  r.number("FFT_LEFT_THDN_TARGET", p.left.thdnTarget);
  r.number("FFT_RIGHT_THDN_TARGET", p.right.thdnTarget);
}

// The audio loopback test plays its signal on an output; the CD one records
// the drive's tones, whose frequencies the file gives.
void readAudioLoopbackKeys(TestHeader* t, KeyReader& r) {
  auto* l = static_cast<LOOPBACK_TEST*>(t);
  // Analysis targets come first, then the input and output; an input volume goes up to 15 and an
  // output volume up to 63.
  readLoopbackNumbers(r, *l->params, false);
  r.word("INPUT", l->input, sizeof l->input);
  r.integer("INPUT_VOLUME", l->inputVolume, 0, kMaxInputVolume);
  r.word("OUTPUT", l->output, sizeof l->output);
  r.integer("OUTPUT_VOLUME", l->outputVolume, 0, kMaxOutputVolume);
}

void readCdLoopbackKeys(TestHeader* t, KeyReader& r) {
  auto* l = static_cast<CD_LOOPBACK_TEST*>(t);
  // The CD test has no OUTPUT keys, so the record's output fields keep their zeros.
  readLoopbackNumbers(r, *l->params, true);
  r.word("INPUT", l->input, sizeof l->input);
  r.integer("INPUT_VOLUME", l->inputVolume, 0, kMaxInputVolume);
}

// A new kind needs a row here with its functions. Designated initialisers must follow the order in
// which TestKind declares its fields. The joystick row is the one whose runDefault is 1, and the
// audible row is the one with a text for silent mode. Both loopback rows share newLoopback,
// releaseLoopback and reportLoopbackTest and differ in the keys they read.
constexpr TestKind kTestKinds[] = {
    {.type = kDigitalTest,
     .section = "[Digital Functionality Test]",
     .noMemory = "Can not get memory for PDIGITAL_TEST.\n",
     .inSilentMode = nullptr,
     .header = "- Digital Functionality Test\n",
     .name = "digital",
     .runDefault = 0,
     .manual = nullptr,
     .newRecord = newPlain<DIGITAL_TEST>,
     .readKeys = readNoKeys,
     .run = runDigital,
     .resultBits = digital_bits::kMeanings,
     .release = releasePlain<DIGITAL_TEST>,
     .describe = nullptr},
    {.type = kJoystickTest,
     .section = "[Joystick Test]",
     .noMemory = "Can not get memory for PJOYSTICK_TEST.\n",
     .inSilentMode = nullptr,
     .header = "\n- Joystick Test\n",
     .name = "joystick",
     .runDefault = 1,
     .manual = R"(.Cm JOYSTICK_RATE
0 to 3 (default 1);
.Cm ADAPTER_TYPE
1 loopback connector fitted (default: buttons must read 0, axes must not
discharge early), 2 buttons must read 1, any other value no check of
buttons and early discharge.
)",
     .newRecord = newPlain<JOYSTICK_TEST>,
     .readKeys = readJoystickKeys,
     .run = runWith<JOYSTICK_TEST, runJoystickTest>,
     .resultBits = joystick_bits::kMeanings,
     .release = releasePlain<JOYSTICK_TEST>,
     .describe = describeJoystick},
    {.type = kMidiTest,
     .section = "[MIDI Loopback Test]",
     .noMemory = "Can not get memory for PMIDI_TEST.\n",
     .inSilentMode = nullptr,
     .header = "\n- MIDI Wrap Test\n",
     .name = "midi",
     .runDefault = 0,
     .manual = R"(.Cm EXTERNAL
1: also through the loopback connector on the game port.
)",
     .newRecord = newPlain<MIDI_TEST>,
     .readKeys = readMidiKeys,
     .run = runWith<MIDI_TEST, runMidiTest>,
     .resultBits = midi_bits::kMeanings,
     .release = releasePlain<MIDI_TEST>,
     .describe = describeMidi},
    {.type = kAudibleTest,
     .section = "[Audible Test]",
     .noMemory = "Can not get memory for PAUDIBLE_TEST.\n",
     .inSilentMode = "Can not run Audible Test in SILENT mode. \n",
     .header = "\n- Audible Test\n",
     .name = "audible",
     .runDefault = 0,
     .manual = R"(.Cm LEFT_DURATION ,
.Cm RIGHT_DURATION
in units of 1194 microseconds, any value an int holds: 0 or less plays
nothing, 100000 is just under two minutes;
.Cm SIMULTANEOUS
1: one tone on both channels;
.Cm OUTPUT
.Pq Cm LINE_OUT , ALT_LINE_OUT , MONO_OUT ;
.Cm OUTPUT_VOLUME
attenuation steps, 0 (loudest) to 63.
Not allowed with
.Cm SILENT .
)",
     .newRecord = newPlain<AUDIBLE_TEST>,
     .readKeys = readAudibleKeys,
     .run = runWith<AUDIBLE_TEST, runAudibleTest>,
     .resultBits = audible_bits::kMeanings,
     .release = releasePlain<AUDIBLE_TEST>,
     .describe = describeAudible},
    {.type = kLoopbackTest,
     .section = "[Audio Loopback Test]",
     .noMemory = "Can not get memory for PLOOPBACK_TEST.\n",
     .inSilentMode = nullptr,
     .header = "\n- Audio Loopback Test\n",
     .name = "audio-loopback",
     .runDefault = 0,
     .manual = R"(.Cm INPUT
.Pq Cm MIC , CD , VIDEO , AUX , LINE_IN , STEREO_MIX , MONO_MIX , PHONE ,
.Cm INPUT_VOLUME
0 to 15,
.Cm OUTPUT ,
.Cm OUTPUT_VOLUME
0 to 63,
and the targets
.Cm FFT_LEFT_FREQ_MARGIN ,
.Cm FFT_RIGHT_FREQ_MARGIN
(Hz),
.Cm FFT_LEFT_LEVEL_TARGET ,
.Cm FFT_RIGHT_LEVEL_TARGET ,
.Cm FFT_LEFT_LEVEL_MARGIN ,
.Cm FFT_RIGHT_LEVEL_MARGIN
(dB),
.Cm FFT_LEFT_THDN_TARGET ,
.Cm FFT_RIGHT_THDN_TARGET
(highest THD+N, dB).
The tone is 1500 Hz left and 3000 Hz right.
)",
     .newRecord = newLoopback,
     .readKeys = readAudioLoopbackKeys,
     .run = runWith<LOOPBACK_TEST, reportLoopbackTest>,
     .resultBits = loopback_bits::kMeanings,
     .release = releaseLoopback,
     .describe = describeLoopback},
    {.type = kCdLoopbackTest,
     .section = "[CD Loopback Test]",
     .noMemory = "Can not get memory for CD_LOOPBACK_TEST.\n",
     .inSilentMode = nullptr,
     .header = "\n- CD Loopback Test\n",
     .name = "cd-loopback",
     .runDefault = 0,
     .manual = R"(.Cm INPUT ,
.Cm INPUT_VOLUME ,
the targets above, and
.Cm FFT_LEFT_FREQ ,
.Cm FFT_RIGHT_FREQ
(Hz), which must stand before their margins.
)",
     .newRecord = newLoopback,
     .readKeys = readCdLoopbackKeys,
     .run = runWith<CD_LOOPBACK_TEST, reportLoopbackTest>,
     .resultBits = loopback_bits::kMeanings,
     .release = releaseLoopback,
     .describe = describeLoopback},
};

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const TestKind> testKinds() { return kTestKinds; }

// Null for an unknown type; callers test for it, as runTests does when it skips such a record.
const TestKind* testKindOf(uint32_t type) {
  for (const TestKind& kind : kTestKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

// The section name may stand anywhere in the line, so text around it does no harm. The brackets
// are part of the name, which keeps "[CD Loopback Test]" apart from "[Audio Loopback Test]". The
// match is case-sensitive, and null means the line opens no test section.
const TestKind* testKindInLine(std::string_view line) {
  for (const TestKind& kind : kTestKinds)
    if (line.find(kind.section) != std::string_view::npos) return &kind;
  return nullptr;
}

// Runs the kind's own readKeys on an empty text and collects the names it asks for, so the list
// follows the code that reads the file. RUN is put in by hand because no readKeys function here
// asks for it.
std::vector<std::string> keysRead(const TestKind& kind) {
  std::vector<std::string> asked = {"RUN"};
  const IniText empty("");
  KeyReader reader(empty, &asked);
  // The key functions write into a record, so a real one is made for them and released afterwards.
  // Without memory for it, the list holds RUN alone.
  TestHeader* record = kind.newRecord(kind);
  if (!record) return asked;
  kind.readKeys(record, reader);
  kind.release(record);
  return asked;
}
