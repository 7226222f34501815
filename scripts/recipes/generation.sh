#!/usr/bin/env bash
# Recipe: a board on a new device ID — here a Topaz chip on the PCI bus
# (device 0x0C71, board "ORB-TOPAZ/PCI"). The change is the chip table on
# each side and one end-to-end case:
#   vidcheck  vidcheck/board/chips.h    the device ID and its board type
#             vidcheck/board/chips.cpp  the board's name and the chip's row
#   bench     bench/devices/orb/orb_chip.cpp  the chip's row (family, bus)
#   case      tests/e2e/cases/vidcheck/topaz-pci-640x8/
# (diag-bench(5)'s device_id list is made from the bench's table by the build.)
# A new generation (not a new ID of a known one) is a ChipGen entry and its
# row of facts in chips.cpp, and an OrbFamily entry with its layout in
# orb_chip.cpp.
#   generation.sh ROOT
set -euo pipefail
root=${1:?usage: generation.sh ROOT}

# Inserts TEXT after the one line of FILE that contains ANCHOR.
after() {
  python3 - "$root/$1" "$2" "$3" <<'PY'
import sys
path, anchor, text = sys.argv[1:]
lines = open(path).read().split("\n")
at = [i for i, l in enumerate(lines) if anchor in l]
if len(at) != 1:
    sys.exit(f"{path}: {len(at)} lines hold {anchor!r}")
lines[at[0] + 1:at[0] + 1] = text.split("\n")
open(path, "w").write("\n".join(lines))
PY
}

# vidcheck: the device ID, its board type and name, its row.
after vidcheck/board/chips.h 'constexpr uint32_t CHIP_TOPAZ = ' \
  'constexpr uint32_t CHIP_TOPAZ_PCI = chipIdOf(0x0C71);'
after vidcheck/board/chips.h '  BOARD_TOPAZ_AGP,' '  BOARD_TOPAZ_PCI,'
after vidcheck/board/chips.cpp '"ORB-TOPAZ_PLUS/AGP",' '    "ORB-TOPAZ/PCI",'
after vidcheck/board/chips.cpp '{CHIP_TOPAZ, GEN_TOPAZ,' \
  '    {CHIP_TOPAZ_PCI, GEN_TOPAZ, BOARD_TOPAZ_PCI, SIZES_UP_TO_32, kQuartzSize, FEAT_QUARTZ_B, 0, FEAT_QUARTZ_B, 52000, 0},'

# The bench: the chip's row.
after bench/devices/orb/orb_chip.cpp '{0x0C70, OrbFamily::Topaz, "Topaz", "AGP"},' \
  '    {0x0C71, OrbFamily::Topaz, "Topaz", "PCI"},'

# One case: the whole test sequence passes on the new chip.
case="$root/tests/e2e/cases/vidcheck/topaz-pci-640x8"
mkdir -p "$case"
cat >"$case/bench.toml" <<'TOML'
name = "a Topaz board on the PCI bus"

[[board]]
bus = 0
device = 5
device_id = 0x0C71
revision = 1
memory_mb = 16
TOML
echo "640 8" >"$case/args"
echo 0 >"$case/status"
# Like every Topaz board, it has no VGA set-up of its own generation.
cat >"$case/expected.out" <<'OUT'

ORB graphics board test {{ANY}}
vidcheck: Revision 4.1

switchMode(VGA): unknow device, canot switch in VGA
640x480x8 @72 Hz
PASS
OUT
# The bench built the board on the chip of its new row.
echo "(Topaz PCI 16 MB)" >"$case/stderr"
