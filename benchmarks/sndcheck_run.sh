#!/usr/bin/env bash
# Wall and CPU time of whole sndcheck runs of the example initialisation file
# on the default bench, beside the board time the bench reports for each.
#   benchmarks/sndcheck_run.sh [build folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
runs="${2:-5}"
[ -x "$build/sndcheck" ] || { echo "no $build/sndcheck: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp sndcheck/sndcheck.ini "$work/"
cd "$work"

TIMEFORMAT='%R %U %S'
for ((i = 1; i <= runs; i++)); do
  times=$( { time env -u DIAG_BENCH -u DIAG_TRACE -u DIAG_SNAPSHOTS "$build/sndcheck" sndcheck.ini >out 2>err ; } 2>&1 ) ||
    { echo "run $i failed:" >&2; cat out err >&2; exit 1; }
  board=$(sed -n 's/^bench: \([0-9.]*\) s board time.*/\1/p' err)
  echo "$i $board $times"
done | awk '
  BEGIN { printf "%-4s %10s %10s %10s %12s\n", "run", "board_s", "wall_s", "cpu_s", "cpu/board" }
  { cpu = $4 + $5; printf "%-4d %10.3f %10.3f %10.3f %12.4f\n", $1, $2, $3, cpu, cpu / $2
    board += $2; wall += $3; total += cpu; n++ }
  END { printf "%-4s %10.3f %10.3f %10.3f %12.4f\n", "mean", board / n, wall / n, total / n, total / board }'
