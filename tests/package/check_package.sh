#!/usr/bin/env bash
# The installed programs as a user gets them, run from a folder of their own.
#   check_package.sh install BUILD             cmake --install into a
#                                              temporary prefix
#   check_package.sh deb BUILD SOURCE VERSION  the Debian package as the
#                                              README builds it
#                                              (dpkg-buildpackage, in a copy
#                                              of the sources), checked by
#                                              lintian and unpacked into a
#                                              temporary folder
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DIAG_PLATFORM DIAG_BENCH DIAG_TRACE DIAG_SNAPSHOTS DIAG_REPORT DIAG_PROGRESS

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $mode in
  install)
    cmake --install "$build" --prefix "$tmp/root/usr" >/dev/null
    ;;
  deb)
    source=$(cd "$3" && pwd)
    version=$4
    # A copy of the sources, without any build folder: the package is built
    # beside them and the build leaves its own folders in them.
    mkdir "$tmp/src"
    if git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1; then
      (cd "$source" && git ls-files -co --exclude-standard | grep -v '^build' | tar -cf - -T -) | tar -xf - -C "$tmp/src"
    else
      tar -C "$source" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$tmp/src"
    fi
    (cd "$tmp/src" && DEB_BUILD_OPTIONS="nocheck parallel=${PACKAGE_JOBS:-4}" dpkg-buildpackage -b -us -uc) \
      >"$tmp/build.log" 2>&1 || { tail -n 40 "$tmp/build.log"; fail "dpkg-buildpackage"; }
    deb=$(ls "$tmp"/vidcheck-sndcheck_*_amd64.deb)
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
    [[ $(head -n 1 "$tmp/src/debian/changelog") == "vidcheck-sndcheck ($version) "* ]] || fail "debian/changelog is not at $version"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for lib in libc6 libstdc++6 libpng16-16 libtomlplusplus3 python3; do
      [[ $depends == *"$lib"* ]] || fail "the package does not depend on $lib"
    done
    [[ $(dpkg-deb -f "$deb" Package) == vidcheck-sndcheck ]] || fail "package name"
    # No error, warning, pedantic remark nor information; the overrides in
    # debian/ say why.
    if command -v lintian >/dev/null; then
      hints=$(lintian --pedantic --fail-on none "$tmp"/vidcheck-sndcheck_*_amd64.changes 2>&1 | grep -E '^[EWPI]: ' || true)
      [[ -z $hints ]] || { echo "$hints"; fail "lintian"; }
    else
      echo "lintian not installed: the package's hints are not checked"
    fi
    dpkg-deb -x "$deb" "$tmp/root"
    ;;
  *) fail "unknown mode $mode" ;;
esac

usr=$tmp/root/usr
examples=$usr/share/doc/vidcheck-sndcheck/examples
for f in bin/vidcheck bin/sndcheck bin/diag-report share/man/man1/vidcheck.1.gz share/man/man1/sndcheck.1.gz \
         share/man/man1/diag-report.1.gz share/man/man5/diag-bench.5.gz \
         share/doc/vidcheck-sndcheck/examples/sndcheck.ini share/doc/vidcheck-sndcheck/examples/default.toml \
         share/vidcheck-sndcheck/diag-report.schema.json; do
  [[ -f $usr/$f ]] || fail "missing $f"
done

# From an empty folder far from the sources and the build: nothing is looked
# up beside the program or in the working folder but the initialisation file.
mkdir "$tmp/work"
cd "$tmp/work"
status=0
"$usr/bin/vidcheck" 640 8 >vidcheck.out 2>vidcheck.err || status=$?
[[ $status == 0 && $(tail -n 1 vidcheck.out) == PASS ]] || { cat vidcheck.out vidcheck.err; fail "vidcheck 640 8: status $status"; }

cp "$examples/sndcheck.ini" .
status=0
"$usr/bin/sndcheck" sndcheck.ini >sndcheck.out 2>sndcheck.err || status=$?
grep -q 'ALL TESTS PASSED' sndcheck.out && [[ $status == 0 ]] || { cat sndcheck.out sndcheck.err; fail "sndcheck: status $status"; }

# The shipped bench file is the built-in bench.
status=0
DIAG_BENCH="$examples/default.toml" "$usr/bin/vidcheck" 640 8 >bench.out 2>/dev/null || status=$?
[[ $status == 0 ]] && diff -q vidcheck.out bench.out >/dev/null || fail "vidcheck on the shipped default.toml"
# The report of a run, tabulated by the installed diag-report.
DIAG_REPORT=run.json "$usr/bin/vidcheck" 640 8 >/dev/null 2>&1
"$usr/bin/diag-report" table run.json >table.txt || { cat table.txt; fail "diag-report table"; }
grep -q '^run.json  *vidcheck .* PASS ' table.txt || { cat table.txt; fail "diag-report table: no passing vidcheck row"; }
echo "ok: $mode"
