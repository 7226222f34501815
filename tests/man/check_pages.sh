#!/usr/bin/env bash
# The manual pages: `mandoc -T lint` reports nothing on any of them, and each
# renders with its name line and the sections a reader looks for.
#   check_pages.sh MANDOC PAGE...
set -euo pipefail
mandoc=$1
shift
for page; do
  # From the page's folder, where the linter finds the pages it refers to.
  out=$(cd "$(dirname "$page")" && "$mandoc" -T lint "$(basename "$page")" 2>&1) || true
  [[ -z $out ]] || { echo "$out"; exit 1; }
  text=$("$mandoc" -T utf8 "$page" | sed 's/.\x08//g')
  file=$(basename "$page")
  name=${file%.*}
  sections=(NAME DESCRIPTION FILES EXAMPLES "SEE ALSO")
  [[ ${file##*.} == 1 ]] && sections+=(SYNOPSIS OPTIONS ENVIRONMENT "EXIT STATUS")
  grep -q "^     $name – " <<<"$text" || { echo "$page: no name line for $name"; exit 1; }
  for s in "${sections[@]}"; do
    grep -qx "$s" <<<"$text" || [[ $s == OPTIONS && $name == sndcheck ]] || { echo "$page: no $s section"; exit 1; }
  done
done
echo "ok: $*"
