#!/usr/bin/env bash
# Builds the three configurations: the 32-bit Windows stub (the product),
# its 64-bit twin for Wine, and the native build (POSIX stub, qelpack,
# samples, tests, benchmarks). The native build makes the two Windows
# builds itself, in build/mingw32 and build/mingw64 (the presets' own
# directories), so one configure and one build give all three.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install_dependencies.sh
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" >/dev/null
echo "Built: build/mingw32/qelsetup.exe ($(stat -c %s build/mingw32/qelsetup.exe) bytes)," \
     "build/mingw64/qelsetup.exe, build/native/qelsetup, build/native/qelpack"
