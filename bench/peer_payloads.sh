#!/usr/bin/env bash
# Our LZMA payload against the peers', library by library, on stripped
# Windows DLLs: the payload qelpack writes with its branches apart (built
# with the 64-bit stub, which reads that form; --force lets a 32-bit DLL
# in), the payload with the x86 filter (what the 32-bit stub gets), 7-Zip's
# whole archive of the library (`7z a -mx9`: its own branch filter and
# LZMA) and `xz --format=raw --x86 --lzma1=preset=9e`. Every package is
# extracted back and compared on the way.
# Needs the native build (build/native/qelpack), build/mingw64 and 7z
# (apt-get install p7zip-full); strip comes with mingw-w64.
# bench/peer_payloads.sh [DLL...]
set -euo pipefail
cd "$(dirname "$0")/.."
qelpack=build/native/qelpack
stub64=build/mingw64/qelsetup.exe
for tool in "$qelpack" "$stub64"; do [ -e "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }; done
command -v 7z >/dev/null || { echo "missing 7z (apt-get install p7zip-full)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libraries=("$@")
if [ ${#libraries[@]} -eq 0 ]; then
    for name in msi mshtml comctl32 crypt32 d3dx9_36 jscript ole32 user32 wininet; do
        libraries+=(/usr/lib/i386-linux-gnu/wine/i386-windows/$name.dll)
    done
    for name in msi comctl32 crypt32 wininet; do
        libraries+=(/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/$name.dll)
    done
fi

# payload PACKAGE: the payload's size, from info.
payload() {
    "$qelpack" info "$1" | awk '/^payloadOffset/ {start = $2} /^payloadEnd/ {end = $2} END {print end - start}'
}
# packed LIBRARY STUB OUT: builds, checks the extract, prints the payload's size.
packed() {
    "$qelpack" build --stub "$2" --library "$1" --codec lzma --force -o "$3" >/dev/null 2>&1
    "$qelpack" extract "$3" -o "$work/back" >/dev/null
    cmp -s "$work/back" "$1" || { echo "$3 does not extract to $1" >&2; exit 1; }
    payload "$3"
}

# A stub that reads only the x86 filter's form: the 64-bit stub with its
# settings' second byte cleared (the bit that says it reads branches apart).
python3 - "$stub64" "$work/x86-stub.exe" <<'PY'
import sys
stub = bytearray(open(sys.argv[1], "rb").read())
at = stub.index(b"QelStub:")
stub[at + 9] = 0
open(sys.argv[2], "wb").write(stub)
PY

printf "| library | bytes | branches apart | x86 filter | 7z -mx9 | xz --x86 9e | apart / 7z | apart / x86 |\n"
printf "|---|---:|---:|---:|---:|---:|---:|---:|\n"
total_apart=0 total_7z=0
for library in "${libraries[@]}"; do
    [ -f "$library" ] || { echo "missing $library" >&2; exit 1; }
    name=$(basename "$(dirname "$library")")/$(basename "$library")
    cp "$library" "$work/lib.dll"
    x86_64-w64-mingw32-strip "$work/lib.dll" 2>/dev/null || i686-w64-mingw32-strip "$work/lib.dll"
    apart=$(packed "$work/lib.dll" "$stub64" "$work/apart.exe")
    x86=$(packed "$work/lib.dll" "$work/x86-stub.exe" "$work/x86.exe")
    rm -f "$work/lib.7z"
    7z a -mx9 -bd -bso0 "$work/lib.7z" "$work/lib.dll" >/dev/null
    seven=$(stat -c %s "$work/lib.7z")
    xz=$(xz --format=raw --x86 --lzma1=preset=9e -c "$work/lib.dll" | wc -c)
    total_apart=$((total_apart + apart)) total_7z=$((total_7z + seven))
    printf "| %s | %d | %d | %d | %d | %d | %.2f%% | %.2f%% |\n" "$name" "$(stat -c %s "$work/lib.dll")" \
        "$apart" "$x86" "$seven" "$xz" "$(echo "100 * $apart / $seven" | bc -l)" "$(echo "100 * $apart / $x86" | bc -l)"
done
printf "| all | | %d | | %d | | %.2f%% | |\n" "$total_apart" "$total_7z" "$(echo "100 * $total_apart / $total_7z" | bc -l)"
