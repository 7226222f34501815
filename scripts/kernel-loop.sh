#!/usr/bin/env bash
# Runs one of the programs in a real Linux kernel on a virtual PC whose PCI
# functions are the bench's device models:
#
#   scripts/kernel-loop.sh [--bench FILE] [--] PROGRAM ARGS...
#
# PROGRAM is vidcheck or sndcheck; FILE describes the PC (default: the default
# bench). The program runs as root with DIAG_PLATFORM=linux in a copy of the
# working folder's files (sndcheck's initialisation file), with the bench
# file's console keys as its input. Prints the program's standard output, then
# its standard error, and exits with its status; 70 and one line when the
# virtual PC cannot be built or booted.
#
# On first use it installs what it needs (Debian packages and source packages
# only) and builds the emulator, the kernel's image and the guest's files
# under build/kernel-loop, reused after. Environment:
#   KERNEL_LOOP_VFIO=off       leave the audio card unbound (default: bound to vfio-pci)
#   KERNEL_LOOP_CONSOLE=FILE   keep the guest's console (kernel messages, guest time) and
#                              the emulator's messages (DIAG_BENCH_PCI_STATS=1: the cost of accesses)
#   KERNEL_LOOP_TIMEOUT=S      give up on a guest after S seconds (default 900)
#   KERNEL_LOOP_APPEND=ARGS    more kernel arguments (loglevel=7 to see the kernel's every message)
#   KERNEL_LOOP_BUILD=DIR      the project's build folder (default build/); KERNEL_LOOP_JOBS the
#                              emulator's build jobs (default: the cores, at most 4)
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
export SRC=$src BUILD=${KERNEL_LOOP_BUILD:-$src/build}
export KL=$BUILD/kernel-loop

fail() {
  echo "kernel-loop: $1" >&2
  exit 70
}

bench=""
while (($#)); do
  case "$1" in
    --bench) (($# >= 2)) || fail "--bench needs a file"; bench=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || fail "usage: kernel-loop.sh [--bench FILE] [--] PROGRAM ARGS..."
program=$1
shift
case "$program" in vidcheck | sndcheck) ;; *) fail "unknown program '$program' (vidcheck or sndcheck)" ;; esac
if [ -n "$bench" ]; then
  [ -f "$bench" ] || fail "no bench file '$bench'"
  bench=$(realpath "$bench")
fi

# Everything shared is built under one lock: tests run side by side.
mkdir -p "$KL" || fail "cannot create $KL"
setup() {
  "$src/scripts/kernel-loop/fetch.sh" || return 1
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then cmake -S "$src" -B "$BUILD" >/dev/null || return 1; fi
  cmake --build "$BUILD" -j "$(($(nproc) < 4 ? $(nproc) : 4))" --target vidcheck sndcheck bench_shim kernel_loop_plan \
    >/dev/null || return 1
  "$src/scripts/kernel-loop/build-qemu.sh" || return 1
  local base=$KL/base.cpio.gz
  if [ ! -f "$base" ] || [ "$BUILD/vidcheck" -nt "$base" ] || [ "$BUILD/sndcheck" -nt "$base" ] ||
    [ "$src/kernel-loop/guest/init" -nt "$base" ]; then
    "$src/scripts/kernel-loop/initramfs.sh" || return 1
  fi
}
(
  flock -x 9
  setup >>"$KL/setup.log" 2>&1
) 9>"$KL/.lock" || fail "cannot build the virtual PC (see $KL/setup.log)"

mapfile -t plan < <("$BUILD/kernel_loop_plan" "$bench"; echo "status $?")
[ "${plan[-1]}" = "status 0" ] || fail "${plan[0]}"
unset 'plan[-1]'
keys=${plan[0]#keys }
devices=("${plan[@]:1}")

run=$(mktemp -d "$KL/run.XXXXXX") || fail "cannot create a run folder"
trap 'rm -rf "$run"' EXIT
mkdir -p "$run/job/work"
# The working folder's files, not its folders.
find -L . -maxdepth 1 -type f -size -4M -exec cp -L {} "$run/job/work/" \; 2>/dev/null
printf '%b' "$(sed 's/../\\x&/g' <<<"$keys")" >"$run/job/keys"
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
{
  echo "PROGRAM=$program"
  echo "VFIO=${KERNEL_LOOP_VFIO:-on}"
  printf 'set --'
  for a in "$@"; do printf ' %s' "$(quote "$a")"; done
  echo
} >"$run/job/settings"
(cd "$run" && find job | cpio -o -H newc --quiet | gzip -1) >"$run/job.cpio.gz"
cat "$KL/base.cpio.gz" "$run/job.cpio.gz" >"$run/initrd"
: >"$run/out"
: >"$run/err"

timeout "${KERNEL_LOOP_TIMEOUT:-900}" "$KL/qemu-build/qemu-system-x86_64" \
  -machine q35 -accel tcg -cpu max -m 512 -smp 1 -nodefaults -display none -no-reboot \
  -icount shift=3,sleep=off -rtc base=2020-01-01T00:00:00,clock=vm -seed 1 \
  -L /usr/share/qemu -L /usr/share/seabios \
  -device intel-iommu,intremap=on \
  -kernel "$KL/kernel/vmlinuz" -initrd "$run/initrd" \
  -append "console=ttyS0 rdinit=/init intel_iommu=on panic=-1 loglevel=4 ${KERNEL_LOOP_APPEND:-}" \
  -serial "file:$run/console" -serial "file:$run/out" -serial "file:$run/err" \
  "${devices[@]}" >"$run/qemu.log" 2>&1
qemu_status=$?
[ -n "${KERNEL_LOOP_CONSOLE:-}" ] && cat "$run/console" "$run/qemu.log" >"$KERNEL_LOOP_CONSOLE" 2>/dev/null
status=$(sed -n 's/^kernel-loop: status \([0-9]*\).*/\1/p' "$run/console" | tail -1)
if [ -z "$status" ]; then
  why=$(grep -m1 -iE "error|panic" "$run/qemu.log" "$run/console" 2>/dev/null | head -1)
  [ "$qemu_status" = 124 ] && why="no answer within ${KERNEL_LOOP_TIMEOUT:-900} s"
  fail "the virtual PC did not run the program${why:+: $why}"
fi
cat "$run/out"
cat "$run/err" >&2
exit "$status"
