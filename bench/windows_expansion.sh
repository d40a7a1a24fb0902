#!/usr/bin/env bash
# The Windows stub's expansion speed under wine64 beside the native stub's,
# on the same library (libstdc++-6.dll from the mingw packages, 21.5 MB),
# three ways, each the same for both sides:
# - the expander as each stub is built (expand_tool: the native build's, and
#   the Windows one compiled with the stub's options over msvcrt's streams),
#   whole processes expanding the library's stream into a file;
# - whole runs of the real stubs on a package of that library;
# - inside those runs, the time from creating _setup.dll to its close.
# The first two are the best of $runs runs minus the best run on a
# 3,000-byte payload (process start-up, Wine's included, and the rest of
# the road). For the stubs the library's first two bytes ("MZ") are changed
# so that no loader takes it for a library: both stubs then take the same
# road as with the small payload (expand, fail to load at the first bytes,
# delete), and the difference is the expansion and the writing of 21.5 MB.
# (Left intact, Wine's loader maps the whole 32-bit image before refusing
# it in a 64-bit process, about 35 ms that dlopen does not spend; the last
# line shows it.)
# Build first (scripts/build.sh); then: bench/windows_expansion.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
native=build/native/qelsetup
windows=${WINDOWS_STUB:-build/mingw64/qelsetup.exe}   # another stub to compare: WINDOWS_STUB=PATH
qelpack=build/native/qelpack
native_tool=build/native/bench/expand_tool
windows_tool=build/mingw64/expand_tool.exe
compress=build/native/bench/compress_tool
wine=/usr/lib/wine/wine64
library=/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll
for file in "$native" "$windows" "$qelpack" "$native_tool" "$windows_tool" "$compress" "$wine" "$library"; do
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
cp "$library" "$work/large.dll"
printf QQ | dd of="$work/large.dll" bs=1 conv=notrunc status=none
for stub in native windows; do
    for size in large tiny; do
        "$qelpack" build --stub "${!stub}" --library "$work/$size.dll" --force --codec lzss -o "$work/$stub-$size" >/dev/null 2>&1
    done
done
"$qelpack" build --stub "$windows" --library "$library" --force --codec lzss -o "$work/windows-intact" >/dev/null 2>&1
"$compress" "$library" "$work/large.qel"
"$compress" "$work/tiny.dll" "$work/tiny.qel"
mkdir -p "$work/temp" "$prefix"
# One wineserver for the prefix and every run, so each run's start-up is
# the same.
/usr/lib/wine/wineserver -p
"$wine" wineboot --init >/dev/null 2>&1

source bench/best_seconds.sh

rate() { awk -v b="$1" -v l="$2" -v t="$3" 'BEGIN { printf "%.1f", b / (l - t) / 1e6 }'; }
share() { awk -v w="$1" -v n="$2" 'BEGIN { printf "%.0f%%", 100 * w / n }'; }
size=$(stat -c %s "$library")

echo "| the expander, $(basename "$library") ($size bytes) into a file | whole run, s | 3,000 bytes, s | MB/s |"
echo "|---|---:|---:|---:|"
large=$(best_seconds "$native_tool" "$work/large.qel" "$work/out.dll")
tiny=$(best_seconds "$native_tool" "$work/tiny.qel" "$work/out.dll")
tool_native=$(rate "$size" "$large" "$tiny")
printf '| native build (-O3, glibc streams) | %.3f | %.3f | %s |\n' "$large" "$tiny" "$tool_native"
large=$(best_seconds "$wine" "$windows_tool" "$work/large.qel" "$work/out.dll")
tiny=$(best_seconds "$wine" "$windows_tool" "$work/tiny.qel" "$work/out.dll")
tool_windows=$(rate "$size" "$large" "$tiny")
printf '| 64-bit Windows build, the stub'"'"'s options (-O2, msvcrt streams), wine64 | %.3f | %.3f | %s |\n' \
    "$large" "$tiny" "$tool_windows"
echo
echo "Windows expander at $(share "$tool_windows" "$tool_native") of the native expander's throughput"
echo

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
    rate[$stub]=$(rate "$size" "$large" "$tiny")
    printf '| %s | %.3f | %.3f | %s |\n' "$label" "$large" "$tiny" "${rate[$stub]}"
done
echo
echo "Windows stub at $(share "${rate[windows]}" "${rate[native]}") of the native stub's throughput"

# Inside the stub's own process: from the creation of the file the library
# is expanded into to the end of its writing, which is the expansion and
# nothing else (what follows is timed by bench/library_check.sh). Each side
# timestamps only those two moments: strace (stopping on memfd_create and
# fcntl alone: the sealing ends the writing) for the native stub, Wine's
# relay log narrowed to _fdopen and fflush for the Windows one.
best_of() { sort -g | head -n 1; }
native_window() {
    TMPDIR=$work/temp strace -f --seccomp-bpf -ttt -e trace=memfd_create,fcntl -o "$work/window.log" \
        "$work/native-large" >/dev/null 2>&1 || true
    awk '/memfd_create\(/ && !start { start = $2 }
         start && !end && /F_ADD_SEALS/ { end = $2 }
         END { printf "%.6f\n", end - start }' "$work/window.log"
}
windows_window() {
    WINEDEBUG=-all,+relay,+timestamp "$wine" "$work/windows-large" 2>"$work/window.log" >/dev/null || true
    grep -a -E 'Call +msvcrt\.(_fdopen|fflush)' "$work/window.log" |
        awk -F: '/_fdopen/ { start = $1 } start && /fflush/ && !end { end = $1 }
                 END { printf "%.6f\n", end - start }'
}
if command -v strace >/dev/null; then
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Debug]\n"RelayInclude"="msvcrt._fdopen;msvcrt.fflush"\n' \
        >"$work/relay.reg"
    "$wine" regedit "$work/relay.reg" >/dev/null 2>&1
    native_seconds=$(for _ in $(seq "$runs"); do native_window; done | best_of)
    windows_seconds=$(for _ in $(seq "$runs"); do windows_window; done | best_of)
    echo
    echo "| inside the stub: create _setup.dll ... its last write | seconds | MB/s |"
    echo "|---|---:|---:|"
    printf '| POSIX stub (native) | %.3f | %s |\n' "$native_seconds" "$(rate "$size" "$native_seconds" 0)"
    printf '| 64-bit Windows stub under wine64 | %.3f | %s |\n' "$windows_seconds" "$(rate "$size" "$windows_seconds" 0)"
    echo
    echo "Windows stub's expansion at $(share "$(rate "$size" "$windows_seconds" 0)" "$(rate "$size" "$native_seconds" 0)") of the native stub's"
fi
echo "Windows stub, whole run with the library intact: $(best_seconds "$wine" "$work/windows-intact") s"
