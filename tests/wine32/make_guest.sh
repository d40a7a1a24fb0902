#!/bin/sh
# Builds the guest that runs the 32-bit Windows stub: Debian's amd64 kernel
# (which runs 32-bit programs) and a small initramfs of a static busybox,
# the kernel modules for 9p and overlayfs, and guest_init.sh as /init.
# Everything comes from Debian packages; the kernel package is only
# unpacked under the cache directory, never installed.
#
#   make_guest.sh GUEST_DIR    writes GUEST_DIR/vmlinuz and GUEST_DIR/initramfs.gz
#
# A second run with the same init script reuses what is there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
guest=$1
mkdir -p "$guest/cache"
guest=$(cd "$guest" && pwd)

if [ -s "$guest/vmlinuz" ] && [ -s "$guest/initramfs.gz" ] && [ "$guest/initramfs.gz" -nt "$here/guest_init.sh" ]; then
    exit 0
fi

# The kernel: the build that Debian's linux-image-amd64 currently names.
kernel_of() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
kernel_package=$(kernel_of)
if [ -z "$kernel_package" ]; then
    # A machine whose package lists were never fetched knows no kernel yet.
    apt-get update -qq >&2 || true
    kernel_package=$(kernel_of)
fi
if [ -z "$kernel_package" ]; then
    echo "make_guest: apt-cache names no kernel for linux-image-amd64 (run apt-get update)" >&2
    exit 1
fi
if ! ls "$guest/cache/$kernel_package"_*.deb >/dev/null 2>&1; then
    (cd "$guest/cache" && apt-get download -q "$kernel_package" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) || true
fi
deb=$(ls "$guest/cache/$kernel_package"_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    echo "make_guest: could not download $kernel_package" >&2
    exit 1
fi
rm -rf "$guest/cache/kernel"
dpkg -x "$deb" "$guest/cache/kernel"
modules=$(ls -d "$guest/cache/kernel/lib/modules/"*)

# The initramfs: busybox, the modules in the order they are loaded, /init.
root="$guest/cache/initramfs"
rm -rf "$root"
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host" "$root/upper" "$root/newroot"
cp /bin/busybox "$root/bin/busybox"
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
              9pnet 9pnet_virtio netfs fscache 9p overlay; do
    file=$(find "$modules" -name "$module.ko*" | head -n 1)
    if [ -z "$file" ]; then
        echo "make_guest: the kernel package has no module $module" >&2
        exit 1
    fi
    case "$file" in
    *.xz) xz -dc "$file" >"$root/modules/$module.ko" ;;
    *) cp "$file" "$root/modules/$module.ko" ;;
    esac
done
cp "$here/guest_init.sh" "$root/init"
chmod 755 "$root/init"

cp "$(ls "$guest/cache/kernel/boot/vmlinuz-"* | head -n 1)" "$guest/vmlinuz"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$guest/initramfs.gz.part"
mv "$guest/initramfs.gz.part" "$guest/initramfs.gz"
rm -rf "$guest/cache/kernel" "$root"
