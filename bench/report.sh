#!/usr/bin/env bash
# Prints the performance report: every figure measured side by side in
# this one run. Build first (scripts/build.sh); then: bench/report.sh
set -euo pipefail
cd "$(dirname "$0")/.."
native=build/native
bench=$native/bench
for tool in "$bench/expand_tool" "$bench/compress_tool" "$bench/run_timer" "$bench/digest_benchmark" "$native/qelpack"; do
    [ -x "$tool" ] || { echo "missing $tool: run scripts/build.sh first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=3

source bench/best_seconds.sh
rate() { awk -v bytes="$1" -v seconds="$2" 'BEGIN { printf "%.1f", bytes / seconds / 1e6 }'; }

libraries=(/usr/i686-w64-mingw32/lib/zlib1.dll
           /usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll
           /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll)

echo "## Compression (sizes in bytes; speeds in MB/s of input)"
echo
echo "| library | size | gzip -9 | xz -9 | qelpack optimal | qelpack --fast | fast vs optimal | gzip -9 MB/s | optimal MB/s | --fast MB/s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for library in "${libraries[@]}"; do
    [ -f "$library" ] || continue
    size=$(stat -c %s "$library")
    name=$(basename "$library")
    gzip -9 -c "$library" >"$work/$name.gz"
    xz -9 -c "$library" >"$work/$name.xz"
    "$bench/compress_tool" "$library" "$work/$name.opt"
    "$bench/compress_tool" --fast "$library" "$work/$name.fast"
    optimal=$(stat -c %s "$work/$name.opt")
    fast=$(stat -c %s "$work/$name.fast")
    gzip_time=$(best_seconds sh -c "gzip -9 -c '$library' >/dev/null")
    optimal_time=$(best_seconds "$bench/compress_tool" "$library" /dev/null)
    fast_time=$(best_seconds "$bench/compress_tool" --fast "$library" /dev/null)
    echo "| $name | $size | $(stat -c %s "$work/$name.gz") | $(stat -c %s "$work/$name.xz") | $optimal | $fast" \
         "| +$(awk -v a="$fast" -v b="$optimal" 'BEGIN { printf "%.1f%%", 100 * (a - b) / b }')" \
         "| $(rate "$size" "$gzip_time") | $(rate "$size" "$optimal_time") | $(rate "$size" "$fast_time") |"
done

echo
echo "## Expansion (MB/s of output, whole processes, best of $runs)"
echo
echo "| library | gzip -dc | stub's expander |"
echo "|---|---:|---:|"
for library in "${libraries[@]}"; do
    [ -f "$library" ] || continue
    size=$(stat -c %s "$library")
    name=$(basename "$library")
    gzip_time=$(best_seconds sh -c "gzip -dc '$work/$name.gz' >/dev/null")
    qel_time=$(best_seconds "$bench/expand_tool" "$work/$name.opt" /dev/null)
    echo "| $name | $(rate "$size" "$gzip_time") | $(rate "$size" "$qel_time") |"
done

echo
echo "## Peak memory of expanding (resident KiB)"
echo
echo "| payload | compressed | peak |"
echo "|---|---:|---:|"
for mebibytes in 1 64; do
    head -c $((mebibytes * 1048576)) <(while cat /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll; do :; done) >"$work/payload"
    "$bench/compress_tool" --fast "$work/payload" "$work/payload.qel"
    peak=$("$bench/expand_tool" --peak "$work/payload.qel" /dev/null 2>&1)
    echo "| $mebibytes MiB | $(stat -c %s "$work/payload.qel") | $peak |"
done

echo
echo "## The stub"
echo
stub=build/mingw32/qelsetup.exe
[ -f "$stub" ] && echo "- 32-bit Windows image: $(stat -c %s "$stub") bytes"
# A whole run of each timing library, against the floor for the same one,
# with each codec; and the share of the run the record's check takes: the
# library digest in lanes at its in-process rate (bench/digest_benchmark).
lanes_rate=$("$bench/digest_benchmark" --benchmark_filter=BM_LibraryDigestInLanes --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_LibraryDigestInLanes/ { print $6 }')
for timing in timing_setup timing_setup_large timing_setup_huge; do
    library="$bench/$timing.so"
    [ -f "$library" ] || continue
    for codec in lzss lzma; do
        rm -rf "$work/run"
        mkdir -p "$work/run/temp"
        "$native/qelpack" build --stub "$native/qelsetup" --library "$library" --name Setup1.Qel --codec $codec \
            -o "$work/run/setup" >/dev/null
        run=$(TMPDIR="$work/run/temp" "$bench/run_timer" "$work/run/setup" "$work/run" 20)
        floor=$(QEL_FLOOR_LIBRARY="$library" QEL_FLOOR_PATH="$work/run/Setup1.Qel" \
            "$bench/run_timer" "$bench/floor_loader" "$work/run" 20)
        size=$(stat -c %s "$library")
        echo "- native run of a $codec package of $timing.so ($size bytes), process start to the" \
             "return of Setup (best of 20): $run ms; the floor, a program that reads the library from disk, loads it" \
             "and calls Setup: $floor ms; the run takes" \
             "$(awk -v r="$run" -v f="$floor" 'BEGIN { printf "%.2f", r / f }') times the floor; the record's check" \
             "$(awk -v n="$size" -v r="$lanes_rate" -v t="$run" 'BEGIN { printf "%.1f%%", 100 * n / r * 1000 / t }') of the run"
    done
done
# The LZMA run's CPU beside xz's: the whole stub process, the least CPU of
# 9 runs, against `xz -dc` of `xz -9e`'s stream of the same library plus
# the floor's CPU, for the libraries of 1.4 MiB and 21.5 MB.
for timing in timing_setup_huge timing_setup_giant; do
    library="$bench/$timing.so"
    [ -f "$library" ] || continue
    rm -rf "$work/run"
    mkdir -p "$work/run/temp"
    "$native/qelpack" build --stub "$native/qelsetup" --library "$library" --name Setup1.Qel --codec lzma \
        -o "$work/run/setup" >/dev/null
    xz -9e -c "$library" >"$work/library.xz"
    ours=$(TMPDIR="$work/run/temp" bench/cpu_seconds.py 9 "$work/run/setup")
    theirs=$(bench/cpu_seconds.py 9 xz -dc "$work/library.xz")
    floor=$(QEL_FLOOR_LIBRARY="$library" QEL_FLOOR_PATH="$work/run/Setup1.Qel" \
        bench/cpu_seconds.py 9 "$bench/floor_loader")
    echo "- native run of an lzma package of $timing.so ($(stat -c %s "$library") bytes), CPU (least of 9): $ours s;" \
         "xz -dc of the same library $theirs s, the floor $floor s; the run takes" \
         "$(awk -v o="$ours" -v x="$theirs" -v f="$floor" 'BEGIN { printf "%.2f", o / (x + f) }') times the two"
done
