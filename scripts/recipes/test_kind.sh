#!/usr/bin/env bash
# Recipe: a new sndcheck test — here [Codec Register Test], which checks that
# the codec's mixer registers keep the volume bits written to them. The
# change is its procedure, its row and one end-to-end case:
#   procedure  sndcheck/procedures/codec_registers.cpp  (new)
#              sndcheck/procedures/procedures.h  its type (the code it fails
#                                                with), entry and result bits
#   row        sndcheck/run/test_kinds.cpp       section, name, RUN default, ...
#   case       tests/e2e/cases/sndcheck/codec_registers_pass/
# The manual page's test sections, the report schema's test ids and names
# and the fuzz dictionary follow from the row (tools/sndcheck_kinds). A test
# with keys also gets a record type in run_settings.h, a readKeys and its
# manual text in its row; one that reports fields of its own gets a describe
# function in run/recorder.cpp and their layout in
# schema/diag-report.schema.json.in. The unit tests of the kinds say which
# document fell behind.
#   test_kind.sh ROOT
set -euo pipefail
root=${1:?usage: test_kind.sh ROOT}

# Inserts TEXT after the one line of FILE that contains ANCHOR; with a
# fourth argument "before", before it.
after() {
  python3 - "$root/$1" "$2" "$3" "${4:-after}" <<'PY'
import sys
path, anchor, text, where = sys.argv[1:]
lines = open(path).read().split("\n")
at = [i for i, l in enumerate(lines) if anchor in l]
if len(at) != 1:
    sys.exit(f"{path}: {len(at)} lines hold {anchor!r}")
i = at[0] + (1 if where == "after" else 0)
lines[i:i] = text.split("\n")
open(path, "w").write("\n".join(lines))
PY
}

# The procedure.
cat >"$root/sndcheck/procedures/codec_registers.cpp" <<'CPP'
// Codec registers: the AC-link reaches the codec, and its mixer's volume
// registers keep the attenuation bits written to them.
#include "sndcheck/device/registers.h"
#include "sndcheck/procedures/procedures.h"
#include "sndcheck/run/report.h"

namespace {

using namespace codec_register_bits;
// Five attenuation bits per channel, which every codec implements in these
// registers; the mute bit is left as it was.
constexpr uint32_t kVolumeBits = 0x1F1F;
constexpr uint32_t kPatterns[] = {0x0A15, 0x150A};
constexpr uint32_t kRegisters[] = {kAc97LineIn, kAc97Cd, kAc97Aux, kAc97PcmOut};

uint32_t checkRegister(SXHardware* hw, uint32_t index) {
  uint32_t saved = 0;
  if (hw->ReadCodec(index, saved)) return kNoAnswer;
  uint32_t failed = 0;
  for (uint32_t pattern : kPatterns) {
    uint32_t value = 0;
    if (hw->WriteCodec(index, (saved & ~kVolumeBits) | pattern) || hw->ReadCodec(index, value)) {
      failed |= kNoAnswer;
      break;
    }
    if ((value & kVolumeBits) != pattern) failed |= kValueLost;
  }
  hw->WriteCodec(index, saved);
  return failed;
}

}  // namespace

uint32_t runCodecRegisterTest(SXDevice* device) {
  uint32_t failed = 0;
  for (uint32_t index : kRegisters) failed |= checkRegister(device->m_pHw, index);
  procedureBits = failed;
  reportLine("  * CODEC REGISTERS ............ ");
  if (!failed) {
    reportLine("PASSED\n");
    return 0;
  }
  reportLine("FAILED\n");
  if (failed & kNoAnswer) reportLine("     ->  AC97 Codec did not answer.\n");
  if (failed & kValueLost) reportLine("     ->  AC97 Mixer register did not keep its value.\n");
  reportLine("\n");
  return kCodecRegisterTest;
}
CPP

# Its type, entry and result bits.
after sndcheck/procedures/procedures.h '}  // namespace loopback_bits' '
constexpr uint32_t kCodecRegisterTest = 0x60;
uint32_t runCodecRegisterTest(SXDevice* device);
namespace codec_register_bits {
constexpr uint32_t kNoAnswer = 0x01, kValueLost = 0x02;
constexpr ResultBit kMeanings[] = {{kNoAnswer, "codec did not answer"},
                                   {kValueLost, "mixer register did not keep its value"}};
}  // namespace codec_register_bits'

# Its row, the last of the table.
after sndcheck/run/test_kinds.cpp 'uint32_t runDigital(SXDevice* device, const TestHeader*)' \
  'uint32_t runCodecRegisters(SXDevice* device, const TestHeader*) { return runCodecRegisterTest(device); }'
python3 - "$root/sndcheck/run/test_kinds.cpp" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
start = text.index("constexpr TestKind kTestKinds[] = {")
end = text.index("\n};", start)
row = '''
    {.type = kCodecRegisterTest,
     .section = "[Codec Register Test]",
     .noMemory = "Can not get memory for PCODEC_TEST.\\n",
     .inSilentMode = nullptr,
     .header = "\\n- Codec Register Test\\n",
     .name = "codec-registers",
     .runDefault = 0,
     .manual = nullptr,
     .newRecord = newPlain<TestHeader>,
     .readKeys = readNoKeys,
     .run = runCodecRegisters,
     .resultBits = codec_register_bits::kMeanings,
     .release = releasePlain<TestHeader>,
     .describe = nullptr},'''
open(path, "w").write(text[:end] + row + text[end:])
PY

# One case: the default bench's codec keeps what it is given.
case="$root/tests/e2e/cases/sndcheck/codec_registers_pass"
mkdir -p "$case/files"
printf '[General]\n[Codec Register Test]\nRUN=1\n' >"$case/files/test.ini"
echo test.ini >"$case/args"
echo 0 >"$case/status"
cat >"$case/expected.out" <<'OUT'

SNDCHECK PCI Audio Diagnostic v3.00 - {{ANY}}

----------------------------------
PCI Accelerator Configuration Data
----------------------------------
   PCI Bus Number .......... 0h
   PCI Device Number ....... 9h
   PCI Function Number ..... 0h
   Device ID ............... 3a03h
   Vendor ID ............... 1d4bh
   Base Address 0 .......... fe040000h
   Base Address 1 .......... fe000000h
   Interrupt Line .......... 11


- Codec Register Test
  * CODEC REGISTERS ............ PASSED

- ALL TESTS PASSED!!
OUT
