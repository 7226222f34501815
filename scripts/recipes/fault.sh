#!/usr/bin/env bash
# The README's recipe "A bench fault", done: a DAC whose palette entry n reads
# back, and shows, as black (`palette_entry_dead = n` in [board.faults]). The
# fault is declared and acted on in its device (the DAC's record in
# bench/devices/ramdac.h, its row and its effect in ramdac.cpp) and proved by
# one end-to-end case; the manual page, the fuzz dictionary and seed follow
# from the row when the tree is built, and the declaration tests walk it.
#   scripts/recipes/fault.sh ROOT   (ROOT: a copy of the tree to change)
set -euo pipefail
root=${1:?usage: fault.sh ROOT}
cd "$root"

# Inserts the text of stdin after the first line of FILE matching PATTERN
# (a fixed string); fails when no line does.
insert_after() {
  local file=$1 pattern=$2 text
  text=$(cat)
  grep -qF -- "$pattern" "$file" || { echo "fault.sh: '$pattern' not found in $file" >&2; exit 1; }
  TEXT=$text PATTERN=$pattern perl -0pi -e \
    'my $p = quotemeta $ENV{PATTERN}; s/^(.*$p.*\n)/$1$ENV{TEXT}\n/m' "$file"
}

# The record: the DAC owns its faults.
insert_after bench/devices/ramdac.h 'int paletteStuckBit = -1;' <<'CODE'
  int paletteEntryDead = -1;  // a palette entry (0..255) that always reads 0 in all three components
CODE

# The declaration: the row the bench-file reader and the documents walk.
insert_after bench/devices/ramdac.cpp 'constexpr FaultKey<RamdacFaults> kFaultKeys[] = {' <<'CODE'
    integerKey<&RamdacFaults::paletteEntryDead>(
        "palette_entry_dead", -1, 255, "palette entry n always reads, and shows, as black (0, 0, 0); -1: none"),
CODE

# The effect: what the DAC reads back and what reaches the screen.
insert_after bench/devices/ramdac.cpp 'uint8_t v = palette_[entry & 0xFF][component];' <<'CODE'
  if ((entry & 0xFF) == faults_.paletteEntryDead) return 0;
CODE

# The case: the look-up-table test reads the entry back wrong (status 11).
case_dir=tests/e2e/cases/vidcheck/palette-entry-dead
mkdir -p "$case_dir"
echo "640 8" >"$case_dir/args"
echo 11 >"$case_dir/status"
cat >"$case_dir/bench.toml" <<'TOML'
name = "Marble whose palette entry 0x5A reads black"
[[pci.bridge]]
bus = 0
device = 1
vendor = 0x1E7B
device_id = 0x0A01
secondary = 1

[[board]]
device_id = 0x0C41
bus = 1
device = 0
memory_mb = 4

[board.faults]
palette_entry_dead = 0x5A
TOML
cat >"$case_dir/expected.out" <<'OUT'

ORB graphics board test (bench platform)
vidcheck: Revision 4.1

640x480x8 @72 Hz
Look up table test failed
OUT
echo "$case_dir"
