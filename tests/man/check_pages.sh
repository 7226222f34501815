#!/usr/bin/env bash
# The manual pages: `mandoc -T lint` reports nothing on any of them, each
# renders with its name line, the sections a reader looks for and the
# package's version in its footer, no value list renders garbled, the bench
# file's page documents every key the bench's reader accepts and every fault
# key the devices declare (bench_keys names them), and vidcheck's
# stuck-memory example, run as written, finds the stuck bit. The bench
# file's page and sndcheck's are made by the build (from man/diag-bench.5.in
# and man/sndcheck.1.in).
#   check_pages.sh MANDOC VERSION BENCH_READER BENCH_KEYS VIDCHECK PAGE...
set -euo pipefail
mandoc=$1 version=$2 reader=$3 bench_keys=$4 vidcheck=$5
shift 5
fail() {
  echo "$*" >&2
  exit 1
}
# A folder of all the pages, where the linter finds the pages they refer to
# (two are made by the build, the others are sources).
pages_dir=$(mktemp -d)
trap 'rm -rf "$pages_dir"' EXIT
for page; do ln -s "$(cd "$(dirname "$page")" && pwd)/$(basename "$page")" "$pages_dir/"; done
for page; do
  # The footer names the package, which the linter remarks on as a style
  # matter of another system's pages.
  out=$(cd "$pages_dir" && "$mandoc" -T lint "$(basename "$page")" 2>&1 |
          grep -v 'STYLE: operating system explicitly specified') || true
  [[ -z $out ]] || fail "$out"
  text=$("$mandoc" -T ascii "$page" | sed 's/.\x08//g')
  file=$(basename "$page")
  name=${file%.*}
  sections=(NAME DESCRIPTION FILES EXAMPLES "SEE ALSO" AUTHORS "REPORTING BUGS")
  [[ ${file##*.} == 1 ]] && sections+=(SYNOPSIS OPTIONS "EXIT STATUS")
  [[ $name == vidcheck || $name == sndcheck ]] && sections+=(ENVIRONMENT "LINUX PLATFORM")
  grep -q "^     $name - " <<<"$text" || fail "$page: no name line for $name"
  for s in "${sections[@]}"; do
    grep -qx "$s" <<<"$text" || fail "$page: no $s section"
  done
  tail -n 1 <<<"$text" | grep -q "^vidcheck-sndcheck $version " || fail "$page: the footer does not name version $version"
  # A quoted value is a word between two quotes; a list whose quotes nest or
  # run on ("LINE_OUT, "ALT_LINE_OUT""") is garbled.
  garbled=$(grep -nE '"[A-Za-z0-9_-]+,|"""?[),]|\("[^"]*$' <<<"$text" || true)
  [[ -z $garbled ]] || fail "$page: garbled value list: $garbled"
done

# Every key the bench's reader takes is a key of the bench file page: named
# in a Cm macro or as a table ([audio.faults]). The reader's own keys are
# read from its source, the fault keys from the devices' declarations.
bench_page=$(printf '%s\n' "$@" | grep 'diag-bench\.5$')
keys=$(grep -oP '(?:\.(?:integer|number|boolean|text|subtable|array|take|has|table)\(|\b\w+\(\w+, )"\K[a-z][a-z0-9_]*(?=")' "$reader" | sort -u)
[[ $(wc -l <<<"$keys") -gt 40 ]] || fail "$reader: too few keys found ($(wc -l <<<"$keys")): the pattern no longer matches the reader"
fault_keys=$("$bench_keys" names | cut -d' ' -f2)
[[ $(wc -l <<<"$fault_keys") -gt 20 ]] || fail "$bench_keys names: too few fault keys ($(wc -l <<<"$fault_keys"))"
keys=$(printf '%s\n' "$keys" "$fault_keys" | sort -u)
documented=$( (grep -oE '(^|[ .])Cm [a-z0-9_]+( , [a-z0-9_]+)*' "$bench_page" | sed -E 's/^.?Cm //; s/ , /\n/g'
               grep -oE '^\.(Ss|It Bq|Bq) .*' "$bench_page" | grep -oE '[a-z][a-z0-9_]*') | sort -u)
missing=$(comm -23 <(echo "$keys") <(echo "$documented"))
[[ -z $missing ]] || fail "$bench_page does not document the bench keys:" $missing

# vidcheck's example of a stuck memory bit, its commands as printed, on the
# shipped default bench and the built program.
vidcheck_page=$(printf '%s\n' "$@" | grep 'vidcheck\.1$')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$pages_dir"' EXIT
example=$("$mandoc" -T ascii "$vidcheck_page" | sed 's/.\x08//g' |
            sed -n '/stuck memory bit/,/vidcheck 640 8/p' | sed -n 's/^ *\$ //p')
[[ $(wc -l <<<"$example") -ge 2 ]] || fail "$vidcheck_page: no stuck memory example"
source_dir=$(cd "$(dirname "$reader")/../.." && pwd)
example=${example//\/usr\/share\/doc\/vidcheck-sndcheck\/examples\/default.toml/$source_dir/bench/files/default.toml}
status=0
(cd "$tmp" && PATH=$(dirname "$vidcheck"):$PATH && eval "$example") >"$tmp/out" 2>"$tmp/err" || status=$?
[[ $status == 2 ]] && grep -q 'Memory test failed' "$tmp/out" ||
  fail "the stuck memory example: status $status: $(cat "$tmp/out" "$tmp/err")"
echo "ok: $*"
