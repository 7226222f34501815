#!/usr/bin/env bash
# Installs what the build needs (Debian packages), then configures and builds
# into ./build. Works as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

# nlohmann-json3-dev: the run reports; python3-jsonschema and mandoc: the tests
# of the reports and manual pages; dpkg-dev, debhelper and lintian: the Debian
# package and its check; libx86emu-dev: the video BIOS on real hardware; nasm:
# the video BIOS's code; strace: the hostile runs' kill at a chosen system call.
packages=(cmake g++ make libgtest-dev libbenchmark-dev libtomlplusplus-dev libpng-dev nlohmann-json3-dev
          python3 python3-jsonschema mandoc dpkg-dev debhelper lintian libx86emu-dev nasm strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build="${BUILD_DIR:-build}"
cmake -S . -B "$build" ${CMAKE_ARGS:-} >/dev/null
# At most 4 compile jobs, so that a machine shared with others stays usable;
# BUILD_JOBS overrides.
jobs=$(nproc)
((jobs > 4)) && jobs=4
cmake --build "$build" -j "${BUILD_JOBS:-$jobs}"
