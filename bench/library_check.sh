#!/usr/bin/env bash
# What the check of the library file costs beside the expansion itself,
# inside the stub's own process, for the native stub and the 64-bit
# Windows stub under wine64, on libstdc++-6.dll (21.5 MB) and zlib1.dll
# (135 KB).
#
# The expansion runs from the creation of _setup.dll to its last write; the
# check from there to the moment the library is ready to load: on POSIX the
# copy into a sealed memory file and the digest of that copy (openat ...
# lseek of the library's descriptor ... the loader's open of the copy); on
# Windows the digest read back
# through the writing handle, its close, the re-open and the second digest
# (the file's opening ... its first read ... its last read before the
# loader's). Both are timed by strace, stopping only on the calls named, so
# that the writes of the expansion run at full speed (the check's reads
# are stopped on under Wine, which if anything overstates the check). Each
# figure is the best of $RUNS runs.
# Build first (scripts/build.sh); then: bench/library_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
native=build/native/qelsetup
windows=build/mingw64/qelsetup.exe
qelpack=build/native/qelpack
wine=/usr/lib/wine/wine64
libraries=(/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll /usr/x86_64-w64-mingw32/lib/zlib1.dll)
for file in "$native" "$windows" "$qelpack" "$wine" /usr/bin/strace "${libraries[@]}"; do
    [ -e "$file" ] || { echo "missing $file: run scripts/build.sh (and scripts/install_dependencies.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/temp" "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1

# "EXPANSION CHECK" in seconds, for one run of each stub.
native_times() {
    # (strace filters the calls in the kernel only when it follows forks.)
    TMPDIR=$work/temp strace -f --seccomp-bpf -ttt -e trace=openat,lseek -o "$work/trace.log" "$1" >/dev/null 2>&1 ||
        true
    awk '/openat\(.*_setup\.dll.*O_EXCL/ { start = $2; split($0, r, "= "); fd = r[2] }
         start && !written && index($0, "lseek(" fd ", 0, SEEK_SET)") { written = $2 }
         written && /openat\(.*"\/proc\/self\/fd\// && !ready { ready = $2 }
         END { printf "%.6f %.6f\n", written - start, ready - written }' "$work/trace.log"
}
# Wine creates files in its server, so each run starts a server of its own
# under strace: the creation of _setup.dll is seen there.
windows_times() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    strace -f --seccomp-bpf -y -ttt -e trace=openat,read -o "$work/trace.log" "$wine" "$1" >/dev/null 2>&1 || true
    awk '/openat\(.*_setup\.dll/ && !start { start = $2 }
         start && / read\([0-9]+<[^>]*_setup\.dll>/ { if (!written) written = $2; checked = $2 }
         END { printf "%.6f %.6f\n", written - start, checked - written }' "$work/trace.log"
}
# The best of each column over the runs.
best() { awk 'NR == 1 || $1 < e { e = $1 } NR == 1 || $2 < c { c = $2 } END { print e, c }'; }

echo "| library | stub | expansion, ms | check, ms | check / expansion |"
echo "|---|---|---:|---:|---:|"
for library in "${libraries[@]}"; do
    name="$(basename "$library") ($(stat -c %s "$library") bytes)"
    "$qelpack" build --stub "$native" --library "$library" --force -o "$work/native-package" >/dev/null 2>&1
    "$qelpack" build --stub "$windows" --library "$library" --force -o "$work/windows-package" >/dev/null 2>&1
    for stub in native windows; do
        times=$(for _ in $(seq "$runs"); do ${stub}_times "$work/$stub-package"; done | best)
        label=$([ $stub = native ] && echo "POSIX, native" || echo "64-bit Windows, wine64")
        echo "$times" | awk -v l="$name" -v s="$label" \
            '{ printf "| %s | %s | %.2f | %.2f | %.0f%% |\n", l, s, $1 * 1000, $2 * 1000, 100 * $2 / $1 }'
    done
done
