#!/usr/bin/env bash
# Screenshots of the picture index (index.html) of a passing and a failing
# run of each program, taken by headless Chromium (Debian package chromium),
# for a person to see that each picture sits beside its own test.
#   scripts/index_screenshots.sh [BUILD [OUT]]    (default: build, build/index-screenshots)
# Writes OUT/<program>-<pass|fail>.png and the runs' folders beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
out=${2:-$build/index-screenshots}
command -v chromium >/dev/null || { echo "needs chromium: apt-get install chromium" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
cases=$(pwd)/tests/e2e/cases
unset DIAG_PLATFORM DIAG_BENCH DIAG_TRACE DIAG_SNAPSHOTS DIAG_REPORT DIAG_PROGRESS

# name  program  bench-file-or-empty  arguments...
run() {
  local name=$1 program=$2 bench=$3
  shift 3
  rm -rf "${out:?}/$name"
  mkdir -p "$out/$name"
  cp sndcheck/sndcheck.ini "$out/$name/test.ini"
  (cd "$out/$name" && env ${bench:+DIAG_BENCH=$bench} DIAG_SNAPSHOTS=pictures DIAG_REPORT=report.json \
     "$build/$program" "$@" >stdout.txt 2>stderr.txt) || true
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,${SCREENSHOT_HEIGHT:-2400} \
    --screenshot="$out/$name.png" "file://$out/$name/pictures/index.html" >/dev/null 2>&1
  echo "$out/$name.png"
}

run vidcheck-pass vidcheck "" 640 8
run vidcheck-fail vidcheck "$cases/vidcheck/engine-drops-last-pixel/bench.toml" 1024 16
run sndcheck-pass sndcheck "" test.ini
# A cable whose THD+N (-69.6 dB: THD -70, noise -80) just misses its -70 target.
sed -e 's/^noise_dbfs = .*/noise_dbfs = -80.0/' -e 's/^thd_db = .*/thd_db = -70.0/' bench/files/default.toml \
  >"$out/thdn-misses.toml"
run sndcheck-fail sndcheck "$out/thdn-misses.toml" test.ini
