#!/usr/bin/env bash
# The LZMA decoder's speed beside xz's on the same streams: xz's raw LZMA1
# stream of each library (preset 9e, lc=3 lp=0 pb=2) decoded by
# `xz -dc --format=raw` and by the stub's decoder as a command
# (lzma_decode_tool, the native build's), whole processes writing to
# /dev/null, each the least CPU time (user and system) of $runs runs, which
# a machine busy with other work disturbs less than wall time. With the
# 64-bit Windows build and wine64 present, the decoder as the Windows stub
# is compiled (msvcrt's streams, -O2) is timed under wine64 too, less its
# start-up (the same on an empty library), for the libraries of 4 MB and
# more: on smaller ones Wine's start-up varies by more than the decoding
# takes. Then the decoder's peak memory on the 64 MiB library.
# Build first (scripts/build.sh); then: bench/lzma_expansion.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
tool=build/native/bench/lzma_decode_tool
windows_tool=build/mingw64/lzma_decode_tool.exe
wine=/usr/lib/wine/wine64
[ -x "$tool" ] || { echo "missing $tool: run scripts/build.sh first" >&2; exit 1; }
command -v xz >/dev/null || { echo "missing xz" >&2; exit 1; }
work=$(mktemp -d)
with_wine=0
if [ -f "$windows_tool" ] && [ -x "$wine" ]; then
    with_wine=1
    export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver -p
    "$wine" wineboot --init >/dev/null 2>&1
fi
cleanup() {
    [ "$with_wine" = 1 ] && /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cpu() { bench/cpu_seconds.py "$runs" "$@" | cut -d' ' -f1; }
rate() { awk -v bytes="$1" -v seconds="$2" 'BEGIN { printf "%.1f", bytes / seconds / 1e6 }'; }
share() { awk -v ours="$1" -v theirs="$2" 'BEGIN { printf "%.0f%%", 100 * theirs / ours }'; }
# payload LIBRARY NAME: NAME.raw (xz's stream) and NAME.lzma (properties byte first).
payload() {
    xz --format=raw --lzma1=preset=9e -c "$1" >"$work/$2.raw"
    { printf '\x5d'; cat "$work/$2.raw"; } >"$work/$2.lzma"
}

head -c $((64 * 1048576)) <(while cat /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll; do :; done) \
    >"$work/libstdc++-64MiB"
libraries=(/usr/i686-w64-mingw32/lib/zlib1.dll
           /usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll
           /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll
           /usr/lib/x86_64-linux-gnu/libc.so.6
           /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll
           "$work/libstdc++-64MiB")

if [ "$with_wine" = 1 ]; then
    : >"$work/empty"
    payload "$work/empty" empty
    wine_start=$(cpu "$wine" "$windows_tool" "$work/empty.lzma" 0 nul)
fi

echo "## LZMA expansion (MB/s of output per CPU second, whole processes, best of $runs)"
echo
header="| library | size | stream | xz -dc | decoder | decoder vs xz |"
rule="|---|---:|---:|---:|---:|---:|"
if [ "$with_wine" = 1 ]; then
    header="$header 64-bit Windows build under wine64 | vs native |"
    rule="$rule---:|---:|"
fi
echo "$header"
echo "$rule"
for library in "${libraries[@]}"; do
    [ -f "$library" ] || continue
    size=$(stat -c %s "$library")
    name=$(basename "$library")
    payload "$library" "$name"
    cmp <("$tool" "$work/$name.lzma" "$size" /dev/stdout) "$library" ||
        { echo "the decoder's output differs on $name" >&2; exit 1; }
    xz_time=$(cpu xz -dc --format=raw --lzma1=preset=9e "$work/$name.raw")
    ours_time=$(cpu "$tool" "$work/$name.lzma" "$size" /dev/null)
    line="| $name | $size | $(stat -c %s "$work/$name.raw") | $(rate "$size" "$xz_time") | $(rate "$size" "$ours_time")"
    line="$line | $(share "$ours_time" "$xz_time") |"
    if [ "$with_wine" = 1 ] && [ "$size" -lt 4000000 ]; then
        line="$line — | — |"
    elif [ "$with_wine" = 1 ]; then
        wine_time=$(cpu "$wine" "$windows_tool" "$work/$name.lzma" "$size" nul)
        wine_time=$(awk -v a="$wine_time" -v b="$wine_start" 'BEGIN { print a - b }')
        line="$line $(rate "$size" "$wine_time") | $(share "$wine_time" "$ours_time") |"
    fi
    echo "$line"
done

echo
echo "## Peak memory of decoding (resident KiB)"
echo
echo "| library | stream | peak |"
echo "|---|---:|---:|"
peak=$("$tool" --peak "$work/libstdc++-64MiB.lzma" $((64 * 1048576)) /dev/null 2>&1)
echo "| 64 MiB | $(stat -c %s "$work/libstdc++-64MiB.raw") | $peak |"
