#!/usr/bin/env bash
# qelpack's peak memory and CPU time on crafted inputs whose small tables
# all point at one shared block (tests/support/make_hostile_inputs.py), each
# run under a 1 GiB address-space limit: the package of 65,280 manifest
# leaves sharing one data block, ELF and PE libraries whose export names all
# point at one long name, 200,000 export names behind 65,535 section
# headers, an icon whose 65,535 entries name one image, manifests of many
# elements and many namespace declarations, a certificate table of a
# million wrong entries, files at the limits qelpack reads, a 64 MiB
# library, and a package that expands to eight times its size. Each line:
# the command, the input's size, qelpack's exit status (or the signal that
# ended it), the peak resident memory and the CPU time (user + system) that
# /usr/bin/time -v reports.
# Build first (scripts/build.sh); then: bench/hostile_inputs.sh
# QELPACK=path runs another qelpack (an earlier build, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
qelpack=${QELPACK:-build/native/qelpack}
posix_stub=build/native/qelsetup
make=tests/support/make_hostile_inputs.py
for file in "$qelpack" "$posix_stub" /usr/bin/time /usr/bin/prlimit /usr/bin/python3; do
    [ -e "$file" ] || { echo "missing $file: run scripts/build.sh first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit=$((1024 * 1024 * 1024))

for kind in stub-shared-leaves stub elf-shared-names pe-shared-names pe-many-sections pe-setup icon-shared-images \
    pe-at-limits elf-at-limits pe-large pe-zeros manifest-many-elements manifest-deep-scopes; do
    /usr/bin/python3 "$make" "$kind" "$work/$kind"
done
pack() {   # STUB LIBRARY OUTPUT
    "$qelpack" build --fast --force --codec lzss --stub "$1" --library "$2" --name setup.exe -o "$3" >/dev/null 2>&1
}
pack "$work/stub-shared-leaves" "$work/pe-setup" "$work/shared-leaves.pkg"
pack "$posix_stub" "$work/elf-shared-names" "$work/elf-shared-names.pkg"
pack "$work/stub" "$work/pe-shared-names" "$work/pe-shared-names.pkg"
pack "$work/stub" "$work/pe-many-sections" "$work/pe-many-sections.pkg"
pack "$work/stub" "$work/pe-at-limits" "$work/pe-at-limits.pkg"
pack "$posix_stub" "$work/elf-at-limits" "$work/elf-at-limits.pkg"
pack "$work/stub" "$work/pe-large" "$work/pe-large.pkg"
pack "$work/stub" "$work/pe-setup" "$work/pe-setup.pkg"
pack "$work/stub" "$work/pe-zeros" "$work/pe-zeros.pkg"
/usr/bin/python3 "$make" certificate-entries "$work/pe-setup.pkg" "$work/certificate-entries.pkg"

# "LABEL INPUT ARGUMENTS...": one line of the table.
measure() {
    local label=$1 input=$2
    shift 2
    local status=0
    /usr/bin/time -v -o "$work/time.log" /usr/bin/prlimit --as=$limit "$qelpack" "$@" >/dev/null 2>"$work/err.log" ||
        status=$?
    local rss cpu
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.log")
    cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.2f", u + s }' "$work/time.log")
    local ended=$status
    grep -q "Command terminated by signal" "$work/time.log" &&
        ended="signal $(sed -n 's/.*terminated by signal \([0-9]*\).*/\1/p' "$work/time.log")"
    grep -q "bad_alloc" "$work/err.log" && ended="$ended (bad_alloc)"
    printf "| %s | %s | %s | %s | %s |\n" "$label" "$(stat -c %s "$input")" "$ended" "$rss" "$cpu"
}

echo "| command | input bytes | exit | peak MiB | CPU s |"
echo "|---|---:|---|---:|---:|"
measure "verify, 65,280 shared resource leaves" "$work/shared-leaves.pkg" verify "$work/shared-leaves.pkg"
measure "verify, ELF with shared export names" "$work/elf-shared-names.pkg" verify "$work/elf-shared-names.pkg"
measure "verify, PE with shared export names" "$work/pe-shared-names.pkg" verify "$work/pe-shared-names.pkg"
measure "verify, 200,000 names over 65,535 sections" "$work/pe-many-sections.pkg" verify "$work/pe-many-sections.pkg"
measure "verify, 65,536 names over 2,048 sections (the limits)" "$work/pe-at-limits.pkg" verify "$work/pe-at-limits.pkg"
measure "verify, ELF of 65,536 symbols sharing a name" "$work/elf-at-limits.pkg" verify "$work/elf-at-limits.pkg"
measure "verify, a certificate table of a million wrong entries" "$work/certificate-entries.pkg" verify \
    "$work/certificate-entries.pkg"
measure "verify, 64 MiB library" "$work/pe-large.pkg" verify "$work/pe-large.pkg"
measure "verify, 160 MiB of zeros in a 20 MiB package" "$work/pe-zeros.pkg" verify "$work/pe-zeros.pkg"
measure "extract, 64 MiB library" "$work/pe-large.pkg" extract "$work/pe-large.pkg" -o "$work/extracted.dll"
measure "info, 64 MiB library" "$work/pe-large.pkg" info "$work/pe-large.pkg"
measure "build, ELF with shared export names" "$work/elf-shared-names" build --fast --stub "$posix_stub" \
    --library "$work/elf-shared-names" -o "$work/out1.pkg"
measure "build, PE with shared export names" "$work/pe-shared-names" build --fast --stub "$work/stub" \
    --library "$work/pe-shared-names" -o "$work/out2.pkg"
measure "build, 200,000 names over 65,535 sections" "$work/pe-many-sections" build --fast --stub "$work/stub" \
    --library "$work/pe-many-sections" -o "$work/out3.pkg"
measure "build --icon, 65,535 entries naming one image" "$work/icon-shared-images" build --fast \
    --stub "$work/stub" --library "$work/pe-setup" --icon "$work/icon-shared-images" -o "$work/out5.pkg"
measure "build --manifest, half a million elements" "$work/manifest-many-elements" build --fast \
    --stub "$work/stub" --library "$work/pe-setup" --manifest "$work/manifest-many-elements" -o "$work/out7.pkg"
measure "build --manifest, 60,000 elements under 15,000 declarations" "$work/manifest-deep-scopes" build --fast \
    --stub "$work/stub" --library "$work/pe-setup" --manifest "$work/manifest-deep-scopes" -o "$work/out8.pkg"
measure "build, 64 MiB library" "$work/pe-large" build --fast --stub "$work/stub" --library "$work/pe-large" \
    -o "$work/out6.pkg"
measure "build --execution-level, stub of 65,280 shared leaves" "$work/stub-shared-leaves" build --fast \
    --stub "$work/stub-shared-leaves" --library "$work/pe-setup" --execution-level asInvoker -o "$work/out4.pkg"
