#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) into ./build-fuzz and runs each for a given time.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Targets: ini_reader_fuzz bench_file_fuzz video_bios_fuzz command_line_fuzz
# device_access_fuzz spasm_fuzz console_keys_fuzz linux_files_fuzz (default:
# all, 60 seconds each). FUZZ_JOBS=N runs N targets at once (one per core;
# default 1: one after the other). An input that runs longer than
# FUZZ_TIMEOUT seconds (default 10) is a finding (a hang). The seeds in
# fuzz/corpus/<target> (and those the build makes in build-fuzz/fuzz/seeds/)
# are read, never written: inputs found are kept in
# build-fuzz/corpus/<target>, so a later run goes on from them. A finding
# (crash, sanitizer report, leak, time-out) makes the script end with status
# 1 and leaves its input in build-fuzz/findings/. FUZZ_ARGS adds libFuzzer
# options. At the end one line per target gives its inputs, its time and its
# rate.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(ini_reader_fuzz bench_file_fuzz video_bios_fuzz command_line_fuzz device_access_fuzz
                               spasm_fuzz console_keys_fuzz linux_files_fuzz)
jobs="${FUZZ_JOBS:-1}"

build="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build" -DDIAG_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target fuzzers -j "${FUZZ_BUILD_JOBS:-$(nproc)}"

mkdir -p "$build/findings"

# One target for the given time; its log is $build/<name>.log, its outcome
# $build/<name>.status (0, or 1 for a finding).
run_target() {
  local t="$1" name="${1%_fuzz}"
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  local options=() seeds=("fuzz/corpus/$name")
  # The build's dictionary and seeds, where it makes them (the bench file's
  # fault keys, from the devices' declarations; the initialisation file's
  # sections and keys, from the rows of sndcheck's test kinds), else the
  # hand-kept one.
  if [ -f "$build/fuzz/$name.dict" ]; then
    options=(-dict="$build/fuzz/$name.dict")
  elif [ -f "fuzz/dict/$name.dict" ]; then
    options=(-dict="fuzz/dict/$name.dict")
  fi
  [ -d "$build/fuzz/seeds/$name" ] && seeds+=("$build/fuzz/seeds/$name")
  # The assembler also starts from the program sndcheck ships (read, never written).
  [ "$name" = spasm ] && seeds+=(sndcheck/device/sp)
  # Long inputs where length is the point: a device program loaded from a
  # trace, a long string of console keys.
  case "$name" in
    device_access) options+=(-max_len=16384) ;;
    console_keys) options+=(-max_len=16384) ;;
  esac
  local status=0
  # stdout of the programs is noise here; libFuzzer reports on stderr.
  "$build/fuzz/$t" "$corpus" "${seeds[@]}" "${options[@]}" -max_total_time="$seconds" \
    -timeout="${FUZZ_TIMEOUT:-10}" -close_fd_mask=1 -artifact_prefix="$build/findings/$name-" -print_final_stats=1 \
    ${FUZZ_ARGS:-} 2>"$build/$name.log" || status=1
  echo "$status" >"$build/$name.status"
}

echo "== ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  if ((jobs > 1)); then
    run_target "$t" &
    running=$((running + 1))
    if ((running >= jobs)); then
      wait -n || true
      running=$((running - 1))
    fi
  else
    run_target "$t"
  fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  name="${t%_fuzz}"
  log="$build/$name.log"
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
  inputs=${inputs:-0}
  took=${took:-$seconds}
  rate=$((took > 0 ? inputs / took : inputs))
  if [ "$(cat "$build/$name.status" 2>/dev/null || echo 1)" != 0 ]; then
    echo "$t: FINDING after $inputs inputs, see $log and $build/findings/"
    tail -n 40 "$log"
    status=1
  else
    echo "$t: $inputs inputs in $took s ($rate per second, peak ${rss:-?} MB)"
  fi
done
exit "$status"
