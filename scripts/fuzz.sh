#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) into ./build-fuzz and runs each for a given time.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Targets: ini_reader_fuzz bench_file_fuzz video_bios_fuzz command_line_fuzz
# device_access_fuzz spasm_fuzz console_keys_fuzz (default: all, one after
# the other, 60 seconds each). An input that runs longer than FUZZ_TIMEOUT
# seconds (default 10) is a finding (a hang). The seeds in
# fuzz/corpus/<target> are read, never written: inputs found are kept in
# build-fuzz/corpus/<target>, so a later run goes on from them. A finding
# (crash, sanitizer report, leak, time-out) stops with status 1 and leaves
# its input in build-fuzz/findings/. FUZZ_ARGS adds libFuzzer options (for
# example "-jobs=2 -workers=2").
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(ini_reader_fuzz bench_file_fuzz video_bios_fuzz command_line_fuzz device_access_fuzz
                               spasm_fuzz console_keys_fuzz)

build="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build" -DDIAG_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"

mkdir -p "$build/findings"
status=0
for t in "${targets[@]}"; do
  name="${t%_fuzz}"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  options=()
  seeds=("fuzz/corpus/$name")
  [ -f "fuzz/dict/$name.dict" ] && options=(-dict="fuzz/dict/$name.dict")
  # The assembler also starts from the program sndcheck ships (read, never written).
  [ "$name" = spasm ] && seeds+=(sndcheck/device/sp)
  # Long inputs where length is the point: a device program loaded from a
  # trace, a long string of console keys.
  case "$name" in
    device_access) options+=(-max_len=16384) ;;
    console_keys) options+=(-max_len=16384) ;;
  esac
  echo "== $t for ${seconds} s"
  # stdout of the programs is noise here; libFuzzer reports on stderr.
  if ! "$build/fuzz/$t" "$corpus" "${seeds[@]}" "${options[@]}" -max_total_time="$seconds" \
      -timeout="${FUZZ_TIMEOUT:-10}" -close_fd_mask=1 -artifact_prefix="$build/findings/$name-" -print_final_stats=1 \
      ${FUZZ_ARGS:-} 2>"$build/$name.log"; then
    echo "$t: FINDING, see $build/$name.log and $build/findings/"
    tail -n 40 "$build/$name.log"
    status=1
    continue
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|Done [0-9]+ runs" "$build/$name.log" || true
done
exit "$status"
