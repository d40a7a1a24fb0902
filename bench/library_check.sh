#!/usr/bin/env bash
# What the check of the library file costs beside the expansion itself,
# inside the stub's own process, for the native stub and the 64-bit
# Windows stub under wine64, on libstdc++-6.dll (21.5 MB) and zlib1.dll
# (135 KB).
#
# The Windows stub digests every byte as it writes it and once more when
# it reads the file it will load; the POSIX stub writes a memory file
# nobody else can reach and seals it, with nothing to check. The run is
# cut in two by strace timestamps, stopping only on a few calls so that
# the expansion's reads and writes go at full speed:
# - POSIX: the expansion from the creation of the memory file
#   (memfd_create) to its sealing (F_ADD_SEALS); what follows up to the
#   loader's open of the sealed file (/proc/self/fd/N) is the copy into
#   _setup.dll for Setup to read, and its naming.
# - Windows: the expansion from the stub's first look at its new file (an
#   fstat of the descriptor Wine hands over) to its close; the check from
#   there to the close of the package, which follows the check at once: the
#   re-open and its digest. Wine's server, which creates and opens files
#   for its programs, runs untraced and warm, kept up across the runs.
# The digests taken while writing run inside the expansion's span: the
# integrity record's (in lanes), and on Windows the run's keyed one. Each
# takes the time bench/digest_benchmark measures for a pass over the
# library; the keyed one is moved from the expansion to the check, the
# record's to a column of its own (the record's check against the
# expansion). Each figure is the median of $RUNS runs.
# Build first (scripts/build.sh); then: bench/library_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-21}
native=build/native/qelsetup
windows=build/mingw64/qelsetup.exe
qelpack=build/native/qelpack
digest_benchmark=build/native/bench/digest_benchmark
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
libraries=(/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll /usr/x86_64-w64-mingw32/lib/zlib1.dll)
for file in "$native" "$windows" "$qelpack" "$digest_benchmark" "$wine" /usr/bin/strace "${libraries[@]}"; do
    [ -e "$file" ] || { echo "missing $file: run scripts/build.sh (and scripts/install_dependencies.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    "$server" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/temp" "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1
"$server" -w
"$server" -p

# Bytes per second of each digest.
rates=$("$digest_benchmark" --benchmark_format=csv 2>/dev/null)
digest_rate=$(echo "$rates" | awk -F, '/BM_KeyedDigest/ { print $6 }')
record_rate=$(echo "$rates" | awk -F, '/BM_LibraryDigestInLanes/ { print $6 }')

# "EXPANSION CHECK" in seconds, for one run of each stub.
native_times() {
    # (strace filters the calls in the kernel only when it follows forks.)
    TMPDIR=$work/temp strace -f --seccomp-bpf -ttt -e trace=openat,memfd_create,fcntl -o "$work/trace.log" "$1" \
        >/dev/null 2>&1 || true
    awk '/memfd_create\(/ && !start { start = $2 }
         start && !written && /F_ADD_SEALS/ { written = $2 }
         written && /openat\(.*"\/proc\/self\/fd\// && !ready { ready = $2 }
         END { printf "%.6f %.6f\n", written - start, ready - written }' "$work/trace.log"
}
windows_times() {
    strace -f --seccomp-bpf -y -ttt -e trace=newfstatat,close -o "$work/trace.log" "$wine" "$1" >/dev/null 2>&1 ||
        true
    awk -v package="$1>" '/\([0-9]+<[^>]*_setup\.dll>/ && /newfstatat/ && !start { start = $2 }
         start && !written && /close\([0-9]+<[^>]*_setup\.dll>/ { written = $2 }
         written && !ready && /close\(/ && index($0, package) { ready = $2 }
         END { printf "%.6f %.6f\n", written - start, ready - written }' "$work/trace.log"
}
# The median of each column over the runs.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "| library | stub | expansion, ms | check, ms | check / expansion | record's check, ms | record / expansion |"
echo "|---|---|---:|---:|---:|---:|---:|"
for library in "${libraries[@]}"; do
    size=$(stat -c %s "$library")
    name="$(basename "$library") ($size bytes)"
    "$qelpack" build --stub "$native" --library "$library" --force --codec lzss -o "$work/native-package" >/dev/null 2>&1
    "$qelpack" build --stub "$windows" --library "$library" --force --codec lzss -o "$work/windows-package" >/dev/null 2>&1
    "$wine" "$work/windows-package" >/dev/null 2>&1 || true   # warms the server and the prefix
    for stub in native windows; do
        keyed=$([ $stub = native ] && echo 0 || echo "$digest_rate")
        for _ in $(seq "$runs"); do ${stub}_times "$work/$stub-package"; done >"$work/times"
        expansion=$(cut -d' ' -f1 "$work/times" | median)
        check=$(cut -d' ' -f2 "$work/times" | median)
        label=$([ $stub = native ] && echo "POSIX, native" || echo "64-bit Windows, wine64")
        awk -v l="$name" -v s="$label" -v e="$expansion" -v c="$check" \
            -v d="$(awk -v n="$size" -v r="$keyed" 'BEGIN { print r ? n / r : 0 }')" \
            -v q="$(awk -v n="$size" -v r="$record_rate" 'BEGIN { print n / r }')" \
            'BEGIN { e -= d + q; c += d
                     printf "| %s | %s | %.2f | %.2f | %.0f%% | %.2f | %.0f%% |\n", l, s, e * 1000, c * 1000, 100 * c / e,
                            q * 1000, 100 * q / e }'
    done
done
