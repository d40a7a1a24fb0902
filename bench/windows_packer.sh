#!/usr/bin/env bash
# Times qelpack.exe under wine64 beside the native qelpack on the same
# machine: `build` of one large DLL, the same stub, library and options on
# both, CPU time (user + system) of the process, best of $runs runs each,
# taken in turns. qelpack.exe's figure leaves out its wineserver's time,
# which is shown apart. Run after scripts/build.sh.
#
#   bench/windows_packer.sh [LIBRARY]   (default: Wine's own msi.dll)
set -euo pipefail
cd "$(dirname "$0")/.."
library=${1:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/msi.dll}
runs=${runs:-5}
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all DISPLAY= LANG=C.UTF-8
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p
# The library need not export Setup for a timing: --force packs it anyway.
arguments=(build --stub build/mingw64/qelsetup.exe --library "$library" --force)
native=1e9 windows=1e9 server=0
for _ in $(seq "$runs"); do
    native=$(bench/cpu_seconds.py 1 build/native/qelpack "${arguments[@]}" -o "$work/native.exe" |
             awk -v b="$native" '{print ($1 < b ? $1 : b)}')
    read -r seconds serverSeconds < <(bench/cpu_seconds.py 1 /usr/lib/wine/wine64 build/mingw64/qelpack.exe \
                                     "${arguments[@]}" -o "$work/windows.exe")
    if awk -v s="$seconds" -v b="$windows" 'BEGIN {exit !(s < b)}'; then
        windows=$seconds server=$serverSeconds
    fi
done
cmp "$work/native.exe" "$work/windows.exe"
echo "qelpack build of $(basename "$library"), $(stat -c %s "$library") bytes, CPU seconds, best of $runs:"
echo "  qelpack (native):           $native"
echo "  qelpack.exe (wine64):       $windows (its wineserver: $server more)"
awk -v n="$native" -v w="$windows" 'BEGIN {printf "  qelpack.exe / qelpack:      %.2f\n", w / n}'
