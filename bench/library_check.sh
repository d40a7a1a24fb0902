#!/usr/bin/env bash
# What the check of the library file costs beside the expansion itself,
# inside the stub's own process, for the native stub and the 64-bit
# Windows stub under wine64, on libstdc++-6.dll (21.5 MB) and zlib1.dll
# (135 KB).
#
# The expansion runs from the creation of _setup.dll to its last write; the
# check from there to the moment the library is ready to load: on POSIX the
# copy into a sealed memory file with its digest (openat ... lseek of the
# library's descriptor ... the seal, timed by strace); on Windows the
# digest read back through the writing handle, its close, the re-open and
# the second digest (_fdopen ... fflush ... LoadLibraryExW, timed by Wine's
# relay log). Each figure is the best of $RUNS runs.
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
/usr/lib/wine/wineserver -p
"$wine" wineboot --init >/dev/null 2>&1
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Debug]\n"RelayInclude"="msvcrt._fdopen;msvcrt.fflush;KERNEL32.LoadLibraryExW"\n' \
    >"$work/relay.reg"
"$wine" regedit "$work/relay.reg" >/dev/null 2>&1

# "EXPANSION CHECK" in seconds, for one run of each stub.
native_times() {
    TMPDIR=$work/temp strace -ttt -e trace=openat,lseek,fcntl -o "$work/trace.log" "$1" >/dev/null 2>&1 || true
    awk '/openat\(.*_setup\.dll.*O_EXCL/ { start = $1; split($0, r, "= "); fd = r[2] }
         start && !written && index($0, "lseek(" fd ", 0, SEEK_SET)") { written = $1 }
         written && /F_ADD_SEALS/ && !sealed { sealed = $1 }
         END { printf "%.6f %.6f\n", written - start, sealed - written }' "$work/trace.log"
}
windows_times() {
    WINEDEBUG=-all,+relay,+timestamp "$wine" "$1" 2>"$work/relay.log" >/dev/null || true
    grep -a -E 'Call +(msvcrt\._fdopen|msvcrt\.fflush|KERNEL32\.LoadLibraryExW)' "$work/relay.log" |
        awk -F: '/_fdopen/ { start = $1 } /fflush/ && !flushed { flushed = $1 } /LoadLibraryExW/ { loaded = $1 }
                 END { printf "%.6f %.6f\n", flushed - start, loaded - flushed }'
}
# The best of each column, over the runs.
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
            '{ printf "| %s | %s | %.1f | %.1f | %.0f%% |\n", l, s, $1 * 1000, $2 * 1000, 100 * $2 / $1 }'
    done
done
