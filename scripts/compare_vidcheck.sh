#!/usr/bin/env bash
# Compares two vidcheck binaries run for run: standard output, exit status,
# standard error (without the wall time) and the bench trace (DIAG_TRACE, by
# SHA-256; traces run to hundreds of MB and are deleted at once). A change
# that only restructures code must leave every line of this comparison equal.
#
# Runs: every vidcheck end-to-end case (its args, bench file and env), and
# every mode (7 resolutions x 5 pixel widths) on the default bench and on each
# sweep bench; the sweep modes are traced in TRACED_MODES (all of them with
# --all-traces).
#
# usage: scripts/compare_vidcheck.sh OLD_VIDCHECK NEW_VIDCHECK [--all-traces]
# OLD_VIDCHECK is built from the commit the change starts from, e.g.
#   git archive BASE | tar -x -C build-base/src   (an empty build-base/src)
#   cmake -S build-base/src -B build-base/bin && cmake --build build-base/bin --target vidcheck
#   scripts/compare_vidcheck.sh build-base/bin/vidcheck build/vidcheck
set -u
if (($# < 2)); then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
old=$(realpath "$1") new=$(realpath "$2") all=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
TRACED_MODES=${TRACED_MODES:-"640x8 800x15 1024x16 1280x24 1600x32"}
jobs=${JOBS:-4}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One run in its own folder: prints "<label> <digest of everything it left>".
# Arguments: label, binary, bench file ("" for none), env file ("" for none),
# files folder ("" for none), trace (1/0), vidcheck arguments...
run_one() {
  local label=$1 bin=$2 bench=$3 envfile=$4 files=$5 trace=$6
  shift 6
  # The same folder for both binaries: messages may name it.
  local work=$tmp/work/$label
  rm -rf "$work"
  mkdir -p "$work"
  [[ -n $files ]] && cp -r "$files/." "$work/"
  local -a env=(env -u DIAG_PLATFORM -u DIAG_TRACE -u DIAG_BENCH -u DIAG_SNAPSHOTS -u DIAG_LINUX_HOST
    -u DIAG_REPORT)
  [[ -n $bench ]] && env+=("DIAG_BENCH=$bench")
  if [[ -n $envfile ]]; then
    grep -q '^DIAG_TRACE=' "$envfile" && trace=0
    while IFS= read -r l; do [[ -n ${l// /} ]] && env+=("$l"); done <"$envfile"
  fi
  ((trace)) && env+=("DIAG_TRACE=$work/.trace")
  (cd "$work" && "${env[@]}" "$bin" "$@" </dev/null >.stdout 2>.stderr)
  echo "status $?" >"$work/.status"
  sed -i 's/ board time in [0-9.]* s$/ board time/' "$work/.stderr"
  if ((trace)) && [[ -f $work/.trace ]]; then
    sha256sum <"$work/.trace" >"$work/.trace.sha"
    rm -f "$work/.trace"
  fi
  local digest
  digest=$(cd "$work" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum | sha256sum | cut -c1-16)
  rm -rf "$work"
  echo "$label $digest"
}
export -f run_one
export tmp

# The list of runs, one per line: label|bench|env|files|trace|args.
list=$tmp/runs
: >"$list"
for dir in "$root"/tests/e2e/cases/vidcheck/*/; do
  dir=${dir%/}
  bench="" envfile="" files="" args=""
  [[ -f $dir/bench.toml ]] && bench=$dir/bench.toml
  [[ -f $dir/env ]] && envfile=$dir/env
  [[ -d $dir/files ]] && files=$dir/files
  [[ -f $dir/args ]] && args=$(tr -s ' \n' '  ' <"$dir/args")
  printf 'e2e/%s|%s|%s|%s|1|%s\n' "$(basename "$dir")" "$bench" "$envfile" "$files" "$args" >>"$list"
done
for bench in "" "$root"/tests/sweeps/*.toml; do
  name=$(basename "${bench:-default}" .toml)
  for x in 640 768 800 1024 1152 1280 1600; do
    for pw in 8 15 16 24 32; do
      trace=0
      [[ $all == --all-traces || " $TRACED_MODES " == *" ${x}x${pw} "* ]] && trace=1
      printf 'sweep/%s/%sx%s|%s|||%s|%s %s\n' "$name" "$x" "$pw" "$bench" "$trace" "$x" "$pw" >>"$list"
    done
  done
done

for side in old new; do
  bin=$old
  [[ $side == new ]] && bin=$new
  # shellcheck disable=SC2016
  BIN=$bin xargs -P "$jobs" -d '\n' -n 1 bash -c '
    IFS="|" read -r label bench envfile files trace args <<<"$1"
    # shellcheck disable=SC2086
    run_one "$label" "$BIN" "$bench" "$envfile" "$files" "$trace" $args' _ <"$list" | LC_ALL=C sort >"$tmp/$side"
done

runs=$(wc -l <"$list")
traced=$(awk -F'|' '$5 == 1' "$list" | wc -l)
if diff "$tmp/old" "$tmp/new" >"$tmp/diff"; then
  echo "$runs runs ($traced traced): output, status, stderr and traces identical"
  exit 0
fi
echo "runs that differ (old digest < > new digest):"
cat "$tmp/diff"
echo "$(grep -c '^<' "$tmp/diff") of $runs runs differ"
exit 1
