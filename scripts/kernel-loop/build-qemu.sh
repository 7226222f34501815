#!/usr/bin/env bash
# Builds the emulator of the virtual PC from QEMU's Debian source (fetched by
# fetch.sh) with the bench's PCI function in it, linked with the project's
# bench library: $KL/qemu-build/qemu-system-x86_64. Only what a q35 guest
# needs is built; a second run rebuilds what changed.
set -euo pipefail
: "${KL:?}" "${BUILD:?}" "${SRC:?}"
src=$KL/qemu-src
out=$KL/qemu-build
jobs=${KERNEL_LOOP_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

cp "$SRC/kernel-loop/qemu/diag_bench_pci.c" "$src/hw/misc/diag_bench_pci.c"
cp "$SRC/kernel-loop/shim/bench_shim.h" "$src/hw/misc/bench_shim.h"
libs="'$BUILD/libbench_shim.a', '$BUILD/libbench.a', '-ltomlplusplus', '-lpng', '-lz', '-lstdc++'"
line="softmmu_ss.add(files('diag_bench_pci.c'), declare_dependency(link_args: [$libs]))"
if ! grep -qxF "$line" "$src/hw/misc/meson.build"; then
  sed -i '/diag_bench_pci.c/d' "$src/hw/misc/meson.build"
  echo "$line" >>"$src/hw/misc/meson.build"
fi
cat >"$src/configs/devices/x86_64-softmmu/diag.mak" <<'MAK'
# The virtual PC of the diagnostics' kernel loop: a q35 PC with its IOMMU.
CONFIG_Q35=y
CONFIG_VTD=y
CONFIG_SERIAL_ISA=y
MAK

if [ ! -f "$out/build.ninja" ]; then
  rm -rf "$out" && mkdir -p "$out"
  # The system's python: configure refuses another one.
  (cd "$out" && PATH=/usr/bin:$PATH "$src/configure" --target-list=x86_64-softmmu --without-default-devices \
      --with-devices-x86_64=diag --disable-docs --disable-tools --disable-guest-agent --disable-werror \
      --disable-user --disable-gtk --disable-sdl --disable-vnc --disable-opengl --disable-virglrenderer \
      --disable-spice --disable-curses --disable-slirp --disable-libusb --disable-usb-redir >configure.log 2>&1) ||
    { tail -20 "$out/configure.log" >&2; exit 1; }
fi
# The bench's libraries are no dependency ninja knows of.
bin=$out/qemu-system-x86_64
if [ -f "$bin" ] && { [ "$BUILD/libbench_shim.a" -nt "$bin" ] || [ "$BUILD/libbench.a" -nt "$bin" ]; }; then rm -f "$bin"; fi
(cd "$out" && PATH=/usr/bin:$PATH ninja -j "$jobs" qemu-system-x86_64 >build.log 2>&1) || { grep -B2 -A8 -m3 "error" "$out/build.log" >&2; exit 1; }
