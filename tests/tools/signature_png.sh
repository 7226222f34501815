#!/bin/bash
# signature_check --png: a frame that cannot be written (a missing folder, a
# name that is the bench file) is named on standard error with the reason,
# the bench file is left as it was, and the status stays the verdict.
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# folder, bench file to name (or none), the line standard error must hold
while IFS='|' read -r folder bench want; do
  args=(--png "$work/$folder")
  if [ -n "$bench" ]; then
    mkdir -p "$(dirname "$work/$bench")"
    cp "$(dirname "$0")/../../bench/files/default.toml" "$work/$bench"
    args=(--bench "$work/$bench" "${args[@]}")
  fi
  "$tool" "${args[@]}" 640 8 raster >"$work/out" 2>"$work/err"
  status=$?
  if [ $status -ne 0 ]; then echo "FAIL ($folder): status $status, not the verdict 0"; failed=1; fi
  if ! grep -qF "$want" "$work/err"; then
    echo "FAIL ($folder): standard error lacks: $want"; cat "$work/err"; failed=1
  fi
  if [ -n "$bench" ] && ! cmp -s "$(dirname "$0")/../../bench/files/default.toml" "$work/$bench"; then
    echo "FAIL ($folder): the bench file was overwritten"; failed=1
  fi
done <<CASES
missing|| cannot write '$work/missing/640x8-raster.png': No such file or directory
frames|frames/640x8-raster.png|cannot write '$work/frames/640x8-raster.png': it is the bench file
CASES
exit $failed
