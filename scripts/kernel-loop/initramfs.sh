#!/usr/bin/env bash
# The guest's base image: busybox, the VFIO modules of the kernel fetched,
# the project's programs and the libraries they load, and the init.
# Written to $KL/base.cpio.gz; a run adds its job (kernel-loop.sh).
set -euo pipefail
: "${KL:?}" "${BUILD:?}" "${SRC:?}"
root=$KL/initramfs
rm -rf "$root" && mkdir -p "$root"/{bin,dev,proc,sys,tmp,job,opt/diag,lib/modules}
cp /bin/busybox "$root/bin/busybox"
cp "$SRC/kernel-loop/guest/init" "$root/init" && chmod +x "$root/init"
mods=$KL/kernel/modules/kernel
for m in virt/lib/irqbypass drivers/vfio/vfio_virqfd drivers/vfio/vfio drivers/vfio/vfio_iommu_type1 \
         drivers/vfio/pci/vfio-pci-core drivers/vfio/pci/vfio-pci; do
  cp "$mods/$m.ko" "$root/lib/modules/"
done
for p in vidcheck sndcheck; do
  strip --strip-debug -o "$root/opt/diag/$p" "$BUILD/$p"  # the debugging information is most of it
  ldd "$BUILD/$p" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$KL/base.cpio.gz.tmp"
mv "$KL/base.cpio.gz.tmp" "$KL/base.cpio.gz"
