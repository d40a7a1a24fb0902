#!/usr/bin/env bash
# Prints the lines of pack/released_stubs.inc for the stubs a release
# shipped, as this tree's qelpack knows them (the identity of
# pack/stub_identity.h):
#
#   scripts/stub_identities.sh QELPACK RELEASE STUB...
#
# e.g. scripts/stub_identities.sh build/native/qelpack "1.1.0, 0123abc" \
#          old/mingw32/qelsetup.exe old/mingw64/qelsetup.exe old/native/qelsetup
#
# Each stub is packed around itself (--force: it is no library) and the
# package verified; verify --json gives the stub's identity. A Windows stub
# is named by its machine, the POSIX one by being no PE image.
set -euo pipefail
if [ $# -lt 3 ]; then
    sed -n '2,9s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
qelpack=$1 release=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for stub in "$@"; do
    "$qelpack" build --stub "$stub" --library "$stub" --force -o "$work/package" >/dev/null 2>&1
    status=0
    "$qelpack" verify --json "$work/package" >"$work/verified" || status=$?
    [ "$status" -le 3 ] || { echo "$stub: verify failed" >&2; exit 1; }
    python3 - "$stub" "$release" "$work/verified" <<'EOF'
import json, struct, sys
stub, release, verified = sys.argv[1:]
with open(stub, "rb") as f:
    head = f.read(4096)
name = "qelsetup-posix"
if head[:2] == b"MZ":
    at = struct.unpack_from("<I", head, 0x3C)[0]
    machine = struct.unpack_from("<H", head, at + 4)[0]
    name = {0x14C: "qelsetup-win32.exe", 0x8664: "qelsetup-win64.exe"}[machine]
identity = json.load(open(verified))["stub"]["identity"]
print('{"%s", "%s", 0x%sULL},' % (name, release, identity))
EOF
done
