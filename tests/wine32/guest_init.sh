#!/bin/busybox sh
# /init of the guest that runs the 32-bit Windows stub. It mounts the
# host's root (shared read-only over 9p) under an overlay whose writable
# layer is in RAM, so every host path stays where it is and can be written;
# mounts the host's results directory over its own path, writable; runs the
# job script there inside the host's tree; and powers off. A watchdog
# powers off first if the job stops making progress: the job adds a line
# to DIR/progress at every step, and SECONDS without a new line is a hang,
# however long the steps before it took on a loaded machine.
#
# Kernel command line: qel.share=DIR qel.job=SCRIPT qel.limit=SECONDS, and
# optionally qel.cache=DIR, a second writable share handed to the job.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

# busybox insmod resolves no dependencies: each module after those it needs.
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
              9pnet 9pnet_virtio netfs fscache 9p overlay; do
    insmod /modules/$module.ko || echo "guest: insmod $module failed"
done

share= job= limit=300 cache=
for word in $(cat /proc/cmdline); do
    case "$word" in
    qel.share=*) share=${word#qel.share=} ;;
    qel.job=*) job=${word#qel.job=} ;;
    qel.limit=*) limit=${word#qel.limit=} ;;
    qel.cache=*) cache=${word#qel.cache=} ;;
    esac
done

finish() {
    echo "guest: $1"
    sync
    poweroff -f
}

options=trans=virtio,version=9p2000.L,msize=524288
# The host's tree does not change while the guest runs: the guest may keep
# its pages.
mount -t 9p -o $options,ro,cache=loose hostroot /host || finish "cannot mount the host's root"
mount -t tmpfs -o size=90% upper /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/upper/data,workdir=/upper/work /newroot ||
    finish "cannot lay the overlay"
mkdir -p "/newroot$share"
mount -t 9p -o $options,rw results "/newroot$share" || finish "cannot mount the results share"
if [ -n "$cache" ]; then
    mkdir -p "/newroot$cache"
    mount -t 9p -o $options,rw cache "/newroot$cache" || finish "cannot mount the cache share"
fi
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs shm /newroot/dev/shm
# The host's Wine sockets and locks would look alive to the guest's Wine.
rm -rf /newroot/tmp/.wine-* /newroot/tmp/.X*-lock

# progress_size: how much the job has reported so far.
progress_size() {
    wc -c <"/newroot$share/progress" 2>/dev/null || echo 0
}
(
    seen=$(progress_size) idle=0
    while [ "$idle" -lt "$limit" ]; do
        sleep 10
        now=$(progress_size)
        if [ "$now" = "$seen" ]; then idle=$((idle + 10)); else seen=$now idle=0; fi
    done
    echo "guest: watchdog: no progress for $limit s since: $(tail -n 1 "/newroot$share/progress" 2>/dev/null)"
    sync
    poweroff -f
) &
chroot /newroot /bin/sh "$job" "$share" "$cache" </dev/null
echo "$?" >"/newroot$share/job-status"
finish "job done"
