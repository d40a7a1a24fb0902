#!/usr/bin/env bash
# The LZMA payload against xz, library by library: our stream (best and
# fast modes) beside `xz --format=raw --x86 --lzma1=preset=9e` of the same
# library, and our CPU time beside that of `xz -9e`. Every stream of ours
# is decoded by xz and compared with its library on the way.
# Build bench/lzma_payload_tool first; then: bench/lzma_payload.sh [LIBRARY...]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/native/bench/lzma_payload_tool
[ -x "$tool" ] || { echo "missing $tool: build the lzma_payload_tool target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libraries=("$@")
if [ ${#libraries[@]} -eq 0 ]; then
    libraries=(/usr/lib/i386-linux-gnu/wine/i386-windows/iprop.dll
               /usr/lib/i386-linux-gnu/wine/i386-windows/vcomp90.dll
               /usr/i686-w64-mingw32/lib/zlib1.dll
               /usr/i686-w64-mingw32/lib/libwinpthread-1.dll
               /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/xmllite.dll
               /usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll
               /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/d3dcompiler_41.dll
               /usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll
               /usr/lib/i386-linux-gnu/wine/i386-windows/d3dx9_27.dll
               /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/msvcr110.dll
               /usr/lib/gcc/i686-w64-mingw32/12-win32/libgfortran-5.dll
               /usr/lib/i386-linux-gnu/wine/i386-windows/wined3d.dll)
fi

# cpu COMMAND...: the least CPU seconds (user plus system) of three runs.
cpu() { printf "%.2f" "$(bench/cpu_seconds.py 3 "$@")"; }
# check STREAM LIBRARY: xz decodes our stream, with the settings its
# properties byte names, to the library.
check() {
    local properties lzma
    properties=$(od -An -tu1 -N1 "$1" | tr -d ' ')
    lzma="lc=$((properties % 9)),lp=$((properties / 9 % 5)),pb=$((properties / 45)),dict=1536MiB"
    tail -c +2 "$1" | xz --format=raw --x86 --lzma1="$lzma" -dc | cmp -s - "$2" ||
        { echo "$1 does not decode to $2" >&2; exit 1; }
}
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.2f%%", 100 * (a - b) / b }'; }

echo "| library | size | xz raw --x86 9e | ours | ours vs xz | ours --fast | xz -9e CPU s | ours CPU s | --fast CPU s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
total_size=0 total_xz=0 total_ours=0 total_fast=0 total_xz_cpu=0 total_cpu=0 total_fast_cpu=0
for library in "${libraries[@]}"; do
    name=$(basename "$library")
    size=$(stat -c %s "$library")
    xz --format=raw --x86 --lzma1=preset=9e -c "$library" >"$work/xz"
    xz_cpu=$(cpu xz -9e -c "$library")
    ours_cpu=$(cpu "$tool" "$library" "$work/ours")
    fast_cpu=$(cpu "$tool" --fast "$library" "$work/fast")
    check "$work/ours" "$library"
    check "$work/fast" "$library"
    xz_bytes=$(stat -c %s "$work/xz")
    ours=$(stat -c %s "$work/ours")
    fast=$(stat -c %s "$work/fast")
    echo "| $name | $size | $xz_bytes | $ours | $(percent "$ours" "$xz_bytes") | $fast | $xz_cpu | $ours_cpu | $fast_cpu |"
    total_size=$((total_size + size)) total_xz=$((total_xz + xz_bytes))
    total_ours=$((total_ours + ours)) total_fast=$((total_fast + fast))
    total_xz_cpu=$(awk -v a="$total_xz_cpu" -v b="$xz_cpu" 'BEGIN { print a + b }')
    total_cpu=$(awk -v a="$total_cpu" -v b="$ours_cpu" 'BEGIN { print a + b }')
    total_fast_cpu=$(awk -v a="$total_fast_cpu" -v b="$fast_cpu" 'BEGIN { print a + b }')
done
echo "| total | $total_size | $total_xz | $total_ours | $(percent "$total_ours" "$total_xz") | $total_fast" \
     "| $total_xz_cpu | $total_cpu | $total_fast_cpu |"
