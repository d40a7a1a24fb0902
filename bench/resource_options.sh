#!/usr/bin/env bash
# Times `qelpack build` of one library with every resource option (--icon
# with a four-image .ico, nine --version-info strings, --execution-level)
# beside the same build without them, best of $runs runs each, taken in
# turns so that both see the same machine. Run after scripts/build.sh.
#
#   bench/resource_options.sh [LIBRARY]   (default: mingw's 32-bit libssp-0.dll)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/best_seconds.sh
library=${1:-/usr/lib/gcc/i686-w64-mingw32/12-win32/libssp-0.dll}
runs=${runs:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tests/support/make_test_icon.py "$work/test.ico"
qelpack=build/native/qelpack
plain=($qelpack build --stub build/mingw32/qelsetup.exe --library "$library" --force -o "$work/plain.exe")
branded=("${plain[@]}" -o "$work/branded.exe" --icon "$work/test.ico" --execution-level asInvoker
         --version-info "ProductName=Example" --version-info "FileDescription=Example setup"
         --version-info "CompanyName=Example Ltd." --version-info "LegalCopyright=(c) Example Ltd."
         --version-info "ProductVersion=1.2.3" --version-info "FileVersion=1.2.3.4"
         --version-info "OriginalFilename=setup.exe" --version-info "InternalName=setup"
         --version-info "Comments=timed")
plainBest=1e9 brandedBest=1e9
for _ in $(seq "$runs"); do
    plainBest=$(runs=1 best_seconds "${plain[@]}" | awk -v b="$plainBest" '{print ($1 < b ? $1 : b)}')
    brandedBest=$(runs=1 best_seconds "${branded[@]}" | awk -v b="$brandedBest" '{print ($1 < b ? $1 : b)}')
done
echo "$(basename "$library"), $(stat -c %s "$library") bytes, best of $runs:"
echo "  without resource options: $plainBest s"
echo "  with every one:           $brandedBest s"
awk -v p="$plainBest" -v b="$brandedBest" 'BEGIN {printf "  difference:               %+.1f%%\n", 100 * (b - p) / p}'
