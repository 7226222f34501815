#!/usr/bin/env bash
# Brings what the virtual PC is built from into $KL (build/kernel-loop), once:
# Debian packages, QEMU's Debian source package (through a private apt
# configuration, the system's own left alone) and Debian's kernel.
set -euo pipefail
: "${KL:?}"
mkdir -p "$KL"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The emulator's build needs; the machine's firmware and option ROMs
# (qemu-system-data, seabios: the emulator built here has none of its own);
# the guest's shell; what unpacks the source package.

packages=(build-essential ninja-build meson libglib2.0-dev libpixman-1-dev libfdt-dev pkg-config python3
          qemu-system-data seabios busybox-static nasm cpio dpkg-dev libx86emu-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A deb-src line for the archive, suite and component the machine installs from.
apt_opts() {
  echo -o Dir::Etc::sourcelist="$KL/apt/sources.list" -o Dir::Etc::sourceparts=- \
    -o Dir::State::Lists="$KL/apt/lists" -o Dir::Cache::archives="$KL/apt/archives"
}
if [ ! -d "$KL/qemu-src" ]; then
  mkdir -p "$KL/apt/lists/partial" "$KL/apt/archives/partial"
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" >"$KL/apt/sources.list"
  # shellcheck disable=SC2046
  apt-get $(apt_opts) update -qq
  rm -rf "$KL/src-tmp" && mkdir -p "$KL/src-tmp"
  # shellcheck disable=SC2046
  (cd "$KL/src-tmp" && apt-get $(apt_opts) source -qq qemu >/dev/null)
  mv "$KL/src-tmp"/qemu-*/ "$KL/qemu-src"
  rm -rf "$KL/src-tmp"
fi

if [ ! -f "$KL/kernel/vmlinuz" ]; then
  rm -rf "$KL/kernel-tmp" && mkdir -p "$KL/kernel-tmp"
  image=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
  (cd "$KL/kernel-tmp" && apt-get download -qq "$image" && dpkg -x ./*.deb root)
  version=${image#linux-image-}
  mkdir -p "$KL/kernel-tmp/out"
  cp "$KL/kernel-tmp/root/boot/vmlinuz-$version" "$KL/kernel-tmp/out/vmlinuz"
  mv "$KL/kernel-tmp/root/lib/modules/$version" "$KL/kernel-tmp/out/modules"
  rm -rf "$KL/kernel" && mv "$KL/kernel-tmp/out" "$KL/kernel" && rm -rf "$KL/kernel-tmp"
fi
