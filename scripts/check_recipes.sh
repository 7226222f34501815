#!/usr/bin/env bash
# Proves the README's "Where a change goes": each recipe makes its change in a
# copy of the tree (the tracked files as they stand in the working folder,
# and new files not ignored), the copy is configured and built, and the
# end-to-end case the recipe adds runs through ctest, beside the tests that
# hold the documents to the tables. Prints the files each recipe touched.
#
#   scripts/check_recipes.sh [RECIPE...]     (default: scripts/recipes/*.sh)
#
# A recipe is `RECIPE ROOT`: it edits files under ROOT and adds one case
# folder tests/e2e/cases/PROGRAM/NAME/. The copies are made under
# $RECIPES_WORK (default: a temporary folder, removed at the end unless
# RECIPES_KEEP=1); each build uses -j${RECIPES_JOBS:-4}.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${RECIPES_JOBS:-4}
fail() {
  echo "check_recipes: $*" >&2
  exit 1
}

recipes=("$@")
if ((${#recipes[@]} == 0)); then
  recipes=("$source_root"/scripts/recipes/*.sh)
  [[ -e ${recipes[0]} ]] || fail "no recipes in $source_root/scripts/recipes"
fi
for r in "${recipes[@]}"; do
  [[ -f $r ]] || fail "$r: no such recipe"
done

work=${RECIPES_WORK:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/diag-recipes.XXXXXX")
  [[ ${RECIPES_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

# The tree as it stands: every file git knows or would add, that exists.
copy_tree() {
  local to=$1
  mkdir -p "$to"
  (cd "$source_root" &&
     git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do
       [[ -e $f || -L $f ]] && printf '%s\0' "$f"
     done | cpio -0 -pdm --quiet "$to")
  # A repository of its own, so that what the recipe touches shows.
  git -C "$to" init -q
  git -C "$to" add -A
  git -C "$to" -c user.name=recipes -c user.email=recipes@localhost commit -qm "the tree before the recipe"
}

summary=()
for recipe in "${recipes[@]}"; do
  name=$(basename "$recipe" .sh)
  copy="$work/$name"
  rm -rf "$copy"
  echo "== $name: copying the tree to $copy"
  copy_tree "$copy"

  echo "== $name: $recipe $copy"
  bash "$recipe" "$copy" || fail "$name: the recipe failed"
  touched=$(git -C "$copy" status --porcelain)
  [[ -n $touched ]] || fail "$name: the recipe changed nothing"
  count=$(wc -l <<<"$touched")
  echo "== $name: $count touched (a new folder counts once)"
  sed 's/^/   /' <<<"$touched"

  # The case it added: one new folder under tests/e2e/cases/PROGRAM/.
  cases=$(git -C "$copy" status --porcelain --untracked-files=normal -- tests/e2e/cases |
            sed -n 's#^?? tests/e2e/cases/\([^/]*\)/\([^/]*\)/$#\1/\2#p')
  [[ $(grep -c . <<<"$cases") == 1 ]] || fail "$name: the recipe must add exactly one case folder (found: ${cases:-none})"
  program=${cases%%/*} case=${cases#*/}
  test_name="${program}_${case//[^A-Za-z0-9]/_}"

  echo "== $name: configuring and building (-j$jobs)"
  cmake -S "$copy" -B "$copy/build" >"$copy/configure.log" 2>&1 || {
    tail -n 30 "$copy/configure.log" >&2
    fail "$name: the copy does not configure"
  }
  start=$SECONDS
  cmake --build "$copy/build" -j"$jobs" >"$copy/build.log" 2>&1 || {
    grep -E 'error|Error' "$copy/build.log" | head -n 30 >&2
    fail "$name: the copy does not build"
  }
  if grep -q 'warning:' "$copy/build.log"; then
    grep 'warning:' "$copy/build.log" | head -n 20 >&2
    fail "$name: the copy builds with warnings"
  fi
  echo "== $name: built in $((SECONDS - start)) s"

  # The new case on the bench and through the Linux provider over the bench;
  # then the tests that hold the documents and the two chip tables to their
  # declarations, the per-chip tests (which walk the chip tables) and every
  # case's report against the schema.
  echo "== $name: running $program/$case"
  ctest --test-dir "$copy/build" -j"$jobs" --output-on-failure --no-tests=error \
    -R "^Cases/(EndToEnd|ThroughLinux)\.Run/${test_name}( |\$)" ||
    fail "$name: its case $program/$case fails"
  ctest --test-dir "$copy/build" -j"$jobs" --output-on-failure --no-tests=error \
    -R '^(ChipTable\.|TestKinds\.|Chips/|man_pages$|report_schema$)' ||
    fail "$name: a document or a table fell behind"
  summary+=("$name: $count touched, case $program/$case passes")
  [[ ${RECIPES_KEEP:-0} == 1 ]] || rm -rf "$copy"  # its build is large
done

echo "== every recipe holds"
printf '   %s\n' "${summary[@]}"
