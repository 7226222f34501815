#!/usr/bin/env bash
# Runs vidcheck in every mode (7 resolutions x 5 pixel widths) on one bench
# board. A mode the board accepts must end with PASS and status 0; the modes
# named after the bench file must be refused with the usage (status 255).
# usage: sweep.sh <vidcheck> <bench file> [refused mode, e.g. 1600x32 ...]
set -u
vidcheck=$1 bench=$2
shift 2
refused=" $* "
failures=0
for x in 640 768 800 1024 1152 1280 1600; do
  for pw in 8 15 16 24 32; do
    out=$(DIAG_BENCH="$bench" "$vidcheck" "$x" "$pw" 2>/dev/null)
    status=$?
    verdict=$(printf '%s\n' "$out" | tail -n 1)
    if [[ $refused == *" ${x}x${pw} "* ]]; then
      want="status 255"
      [[ $status -eq 255 ]] && ok=1 || ok=0
    else
      want="PASS, status 0"
      [[ $status -eq 0 && $verdict == PASS ]] && ok=1 || ok=0
    fi
    if ((ok)); then
      echo "${x}x${pw}: status $status"
    else
      echo "${x}x${pw}: status $status, '$verdict' (wanted $want)"
      failures=$((failures + 1))
    fi
  done
done
echo "$failures mode(s) wrong"
((failures == 0))
