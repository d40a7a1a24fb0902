#!/usr/bin/env bash
# The Windows stub's expansion speed under wine64 beside the native stub's,
# on the same library (libstdc++-6.dll from the mingw packages, 21.5 MB).
# Both are timed the same way: whole runs of the real stub on a package of
# that library, best of $runs, minus the best whole run of a package whose
# payload is 3,000 bytes (process start-up, Wine's included, and the rest of
# the road). Neither library loads in either stub (a 32-bit DLL), so both
# runs take the same road: expand, fail to load, delete.
# Build first (scripts/build.sh); then: bench/windows_expansion.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
native=build/native/qelsetup
windows=build/mingw64/qelsetup.exe
qelpack=build/native/qelpack
wine=/usr/lib/wine/wine64
library=/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll
for file in "$native" "$windows" "$qelpack" "$wine" "$library"; do
    [ -e "$file" ] || { echo "missing $file: run scripts/build.sh (and scripts/install_dependencies.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
prefix=$work/prefix
export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

head -c 3000 /dev/urandom >"$work/tiny.dll"
for stub in native windows; do
    for payload in "$library" "$work/tiny.dll"; do
        [ "$payload" = "$library" ] && size=large || size=tiny
        "$qelpack" build --stub "${!stub}" --library "$payload" -o "$work/$stub-$size" >/dev/null
    done
done
mkdir -p "$work/temp"
"$wine" wineboot --init >/dev/null 2>&1
# One wineserver for every run, so each run's start-up is the same.
/usr/lib/wine/wineserver -p

# best_seconds COMMAND...: the fastest wall time of $runs runs.
best_seconds() {
    local best=1e9
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        best=$(echo "$start $end $best" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$best"
}

size=$(stat -c %s "$library")
echo "| stub, $(basename "$library") ($size bytes) | whole run, s | 3,000-byte payload, s | expansion MB/s |"
echo "|---|---:|---:|---:|"
declare -A rate
for stub in native windows; do
    if [ $stub = native ]; then
        large=$(TMPDIR=$work/temp best_seconds "$work/native-large")
        tiny=$(TMPDIR=$work/temp best_seconds "$work/native-tiny")
        label="POSIX stub (native)"
    else
        large=$(best_seconds "$wine" "$work/windows-large")
        tiny=$(best_seconds "$wine" "$work/windows-tiny")
        label="64-bit Windows stub under wine64"
    fi
    rate[$stub]=$(awk -v b="$size" -v l="$large" -v t="$tiny" 'BEGIN { printf "%.1f", b / (l - t) / 1e6 }')
    printf '| %s | %.3f | %.3f | %s |\n' "$label" "$large" "$tiny" "${rate[$stub]}"
done
awk -v w="${rate[windows]}" -v n="${rate[native]}" 'BEGIN { printf "\nWindows stub at %.0f%% of the native stub'"'"'s throughput\n", 100 * w / n }'
