#!/usr/bin/env bash
# qelpack extract's CPU time beside gzip -dc's, library by library: the
# library packed with each codec (behind the POSIX stub, --force: it need
# not be one the stub can load) and gzip -9'd, then each expanded back into
# a file; CPU time (user + system), best of $runs runs. Every extracted
# library is compared with the original on the way.
# Build qelpack and qelsetup first; then: bench/extract_speed.sh [LIBRARY...]
# (qelpack=PATH times another build's qelpack, an earlier one say.)
set -euo pipefail
cd "$(dirname "$0")/.."
native=build/native
qelpack=${qelpack:-$native/qelpack}
for tool in "$qelpack" "$native/qelsetup"; do
    [ -x "$tool" ] || { echo "missing $tool: build the qelpack and qelsetup targets first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${runs:-5}

libraries=("$@")
[ ${#libraries[@]} -gt 0 ] || libraries=(/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll)

cpu() { printf "%.3f" "$(bench/cpu_seconds.py "$runs" "$@")"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "| library | size | codec | gzip -dc CPU s | extract CPU s | extract / gzip -dc |"
echo "|---|---:|---|---:|---:|---:|"
for library in "${libraries[@]}"; do
    name=$(basename "$library")
    size=$(stat -c %s "$library")
    gzip -9 -c "$library" >"$work/library.gz"
    gzip_cpu=$(cpu sh -c 'exec gzip -dc "$0" >"$1"' "$work/library.gz" "$work/gunzipped")
    cmp -s "$work/gunzipped" "$library" || { echo "gzip -dc does not give $library back" >&2; exit 1; }
    for codec in lzss lzma; do
        "$qelpack" build --stub "$native/qelsetup" --library "$library" --codec "$codec" --force \
            -o "$work/package" >/dev/null 2>&1
        extract_cpu=$(cpu "$qelpack" extract "$work/package" -o "$work/extracted")
        cmp -s "$work/extracted" "$library" || { echo "extract does not give $library back" >&2; exit 1; }
        echo "| $name | $size | $codec | $gzip_cpu | $extract_cpu | $(ratio "$extract_cpu" "$gzip_cpu") |"
    done
done
