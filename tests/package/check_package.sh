#!/usr/bin/env bash
# The installed programs as a user gets them, run from a folder of their own.
#   check_package.sh install BUILD   cmake --install into a temporary prefix
#   check_package.sh deb BUILD       cpack -G DEB, the package unpacked into a
#                                    temporary folder
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DIAG_PLATFORM DIAG_BENCH DIAG_TRACE DIAG_SNAPSHOTS DIAG_REPORT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $mode in
  install)
    cmake --install "$build" --prefix "$tmp/root/usr" >/dev/null
    ;;
  deb)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
      { cat "$tmp/cpack.log"; fail "cpack"; }
    deb=$(ls "$tmp"/package/*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for lib in libc6 libstdc++6 libpng16-16 libtomlplusplus3; do
      [[ $depends == *"$lib"* ]] || fail "the package does not depend on $lib"
    done
    [[ $(dpkg-deb -f "$deb" Package) == vidcheck-sndcheck ]] || fail "package name"
    dpkg-deb -x "$deb" "$tmp/root"
    ;;
  *) fail "unknown mode $mode" ;;
esac

usr=$tmp/root/usr
examples=$usr/share/doc/vidcheck-sndcheck/examples
for f in bin/vidcheck bin/sndcheck share/man/man1/vidcheck.1.gz share/man/man1/sndcheck.1.gz share/man/man5/diag-bench.5.gz \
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
echo "ok: $mode"
