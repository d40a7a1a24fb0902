#!/usr/bin/env bash
# Whole package sizes, one library at a time, side by side: our package
# with the LZSS payload and with the LZMA payload (the 32-bit stub), an
# NSIS installer that extracts the same library and calls its Setup
# (SetCompressor /SOLID lzma), and `xz -9e` of the library alone. Every
# package of ours is verified and extracted back on the way.
# Needs the native build (build/native/qelpack, build/mingw32) and makensis.
# bench/package_sizes.sh [LIBRARY...]
set -euo pipefail
cd "$(dirname "$0")/.."
qelpack=build/native/qelpack
stub=build/mingw32/qelsetup.exe
for tool in "$qelpack" "$stub"; do [ -e "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }; done
command -v makensis >/dev/null || { echo "missing makensis (apt-get install nsis)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libraries=("$@")
if [ ${#libraries[@]} -eq 0 ]; then
    libraries=(build/mingw32/samples/sample_setup.dll
               /usr/i686-w64-mingw32/lib/zlib1.dll
               /usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll
               /usr/lib/i386-linux-gnu/wine/i386-windows/d3dx9_27.dll
               /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll
               /usr/lib/gcc/i686-w64-mingw32/12-win32/libgfortran-5.dll)
fi

nsis() {
    local library=$1 output=$2
    cp "$library" "$work/setup.dll"
    cat >"$work/setup.nsi" <<NSI
Unicode true
SetCompressor /SOLID lzma
OutFile "$output"
SilentInstall silent
RequestExecutionLevel user
Section
  InitPluginsDir
  SetOutPath \$PLUGINSDIR
  File "$work/setup.dll"
  System::Call '\$PLUGINSDIR\\setup.dll::Setup(m "\$EXEPATH") i.r0'
SectionEnd
NSI
    makensis -V1 "$work/setup.nsi" >/dev/null
}

size() { stat -c %s "$1"; }
printf "| library | bytes | ours, LZSS | ours, LZMA | NSIS lzma | xz -9e alone | LZMA / LZSS | LZMA / NSIS |\n"
printf "|---|---:|---:|---:|---:|---:|---:|---:|\n"
for library in "${libraries[@]}"; do
    [ -f "$library" ] || { echo "missing $library" >&2; exit 1; }
    "$qelpack" build --stub "$stub" --library "$library" --force --codec lzss -o "$work/lzss.exe" >/dev/null 2>&1
    "$qelpack" build --stub "$stub" --library "$library" --force --codec lzma -o "$work/lzma.exe" >/dev/null 2>&1
    for package in lzss lzma; do
        "$qelpack" extract "$work/$package.exe" -o "$work/back" >/dev/null
        cmp -s "$work/back" "$library" || { echo "$package package of $library does not extract" >&2; exit 1; }
    done
    nsis "$library" "$work/nsis.exe"
    xz -9e -c "$library" >"$work/lib.xz"
    lzss=$(size "$work/lzss.exe"); lzma=$(size "$work/lzma.exe"); nsis=$(size "$work/nsis.exe")
    printf "| %s | %d | %d | %d | %d | %d | %d%% | %d%% |\n" "$(basename "$library")" "$(size "$library")" \
        "$lzss" "$lzma" "$nsis" "$(size "$work/lib.xz")" $((100 * lzma / lzss)) $((100 * lzma / nsis))
done
