#!/usr/bin/env bash
# Proves the stub's decoders (expand/) free of run-time errors with Frama-C:
# Eva's value analysis over every input the stream model allows
# (proof/model/), then WP for the properties that need a relation between
# variables (the ACSL in the sources). Prints every property left unproven
# (an alarm), the statements Eva reached and the time taken, and exits
# non-zero on any alarm, on a function not wholly reached, or on a call
# with neither code nor a contract (Frama-C's "Neither code nor ..." warning).
#
#   proof/run.sh           the analysis (doc/proof.md tells what it proves)
#   proof/run.sh --teeth   plants known faults, one at a time, in a scratch
#                          copy of the sources and checks that the analysis
#                          then reports an alarm for each
#
# Needs frama-c (Debian's frama-c-base), why3 and cvc4.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

for tool in frama-c why3 cvc4; do
    if ! command -v "$tool" >/dev/null; then
        echo "proof: $tool is missing (apt-get install frama-c-base why3 cvc4)" >&2
        exit 1
    fi
done
# WP reaches CVC4 through Why3, which must have found it once.
if ! frama-c -wp-detect 2>/dev/null | grep -q 'CVC4'; then
    why3 config detect >/dev/null
fi

files=(proof/entry_points.c proof/model/byte_stream_model.c proof/model/compiler_builtins.c
       proof/model/c_library_model.c proof/model/keyed_digest_model.c proof/model/host_model.c
       expand/bit_reader.cpp expand/lzss_expander.cpp expand/lzma_decoder.cpp expand/x86_filter.cpp
       expand/branch_join.cpp
       package/package_trailer.cpp package/package_reading.cpp package/payload_reading.cpp
       package/payload_extraction.cpp)
# The functions whose properties WP proves after Eva: those that write a
# buffer of the caller's size, the LZSS fast path and what it calls, the
# callers of the join (whose room Eva's intervals cannot relate to the
# layout), and the model's functions with bodies.
wp_functions=decodeLzmaPayload,normalize,decodeBit,decodeDirectBits,decodeTree,decodeLiteral,decodeLength
wp_functions+=,decodeDistance,filterX86Branches,isNearHighByte,expandBuffered,copyInWindow,moveShort
wp_functions+=,loadBigEndian64,writeFromWindow,streamBufferedBytes,__builtin_ctz,__builtin_bswap64
wp_functions+=,readStoredName,decodeLzma,copyStoredName,findFileNameSeparator,decodeAnyLiteral,copyEight
wp_functions+=,holdsBranchOpcode,writeDecoded,joinBranches,branchRoom,loadTarget,branchContext,branchKind
wp_functions+=,startRangeDecoder,decodeChoice,choicesFinished,readLittleEndian32,decodeLzmaBranches,joinAnyParts
wp_functions+=,holdsOpening,copyEightBytes,mayOpenCandidate
# Statements Eva cannot reach, by design: the copy of readBits in the
# expander's unit is only ever called with constant counts, so its check of
# the count never fails there (the bit reader's own entry point reaches it).
known_unreached='^ *readBits_1: 27 stmts out of 33 '

# analyse TREE MAIN OUT: the whole analysis of the sources in TREE from the
# entry point MAIN; the log, the property report and the coverage in OUT.
analyse() {
    local tree=$1 main=$2 out=$3
    (cd "$tree" && frama-c \
        -cpp-command 'gcc -x c -E -C' -cpp-frama-c-compliant -cpp-extra-args='-Iproof/model -I.' \
        -machdep gcc_x86_64 "${files[@]}" \
        -rte -rte-select decodeLzmaPayload,filterX86Branches,joinBranches,branchRoom \
        -then -eva -main "$main" -eva-no-show-progress -eva-slevel 100 -eva-ilevel 16 \
            -eva-domains octagon -eva-auto-loop-unroll 64 -eva-alloc-builtin fresh \
            -eva-split-return-function certificateEntry:0 \
        -then -wp -wp-fct "$wp_functions" -wp-model Typed+Cast+int -wp-prover qed,cvc4 -wp-timeout 20 -wp-par 2 \
            -wp-prop=-x_nonzero \
        -then -report-csv "$out/properties.csv" \
        -then -metrics -metrics-eva-cover) >"$out/log" 2>&1
    # Alarms: every property of the sources and of the model that is neither
    # proven nor an assumption (a contract of the model or the C library,
    # "Considered valid"), nor in code that Eva found unreachable.
    awk -F'\t' 'NR > 1 && $6 != "Valid" && $6 != "Considered valid" && $6 != "Dead"' \
        "$out/properties.csv" >"$out/alarms"
    sed -n '/Statements analyzed by Eva/,/^$/p' "$out/log" | grep ' stmts out of ' >"$out/coverage" || true
}

run_analysis() {
    local out
    out=$(mktemp -d)
    local start=$SECONDS
    analyse "$root" "${PROOF_MAIN:-main}" "$out" || { tail -20 "$out/log" >&2; return 1; }
    local seconds=$((SECONDS - start))
    local failed=0
    if ! grep -q 'stmts analyzed' "$out/log"; then
        echo "proof: the analysis did not run to its end:" >&2
        tail -20 "$out/log" >&2
        rm -rf "$out"
        return 1
    fi
    echo "== Alarms"
    if [ -s "$out/alarms" ]; then
        column -t -s $'\t' "$out/alarms"
        failed=1
    fi
    echo "$(wc -l <"$out/alarms") alarms"
    echo "== Statements reached by Eva"
    grep 'stmts in analyzed functions' "$out/log" | sed 's/^ *//'
    local unreached
    unreached=$(grep -v ' (100.0%)' "$out/coverage" | grep -Ev "$known_unreached" || true)
    if [ -n "$unreached" ]; then
        echo "Functions not wholly reached:"
        echo "$unreached"
        failed=1
    fi
    if grep -q 'Neither code nor ' "$out/log"; then
        echo "Calls with neither code nor a contract:"
        grep -A1 'Neither code nor ' "$out/log"
        failed=1
    fi
    echo "== WP"
    grep 'Proved goals' "$out/log" | sed 's/^\[wp\] //'
    echo "== Time: ${seconds} s"
    if [ -n "${PROOF_KEEP:-}" ]; then cp "$out/log" "$out/properties.csv" "$PROOF_KEEP/"; fi
    rm -rf "$out"
    return $failed
}

# plant NAME FILE FROM TO MAIN: copies the sources, replaces the exact text
# FROM with TO in FILE (it must be there), analyses from MAIN and passes
# when the analysis reports at least one alarm.
plant() {
    local name=$1 file=$2 from=$3 to=$4 main=$5
    local scratch
    scratch=$(mktemp -d)
    cp -r "$root/expand" "$root/package" "$root/platform" "$root/bootstrap" "$root/proof" "$scratch/"
    FROM=$from TO=$to python3 - "$scratch/$file" <<'EOF'
import os, sys
path = sys.argv[1]
text = open(path).read()
if text.count(os.environ["FROM"]) != 1:
    sys.exit("proof: the text to replace is not in " + path + " exactly once")
open(path, "w").write(text.replace(os.environ["FROM"], os.environ["TO"]))
EOF
    mkdir "$scratch/out"
    analyse "$scratch" "$main" "$scratch/out"
    local alarms
    alarms=$(wc -l <"$scratch/out/alarms")
    if [ "$alarms" -gt 0 ]; then
        echo "caught: $name ($alarms alarms)"
        # The properties left unknown first: they name the fault's place.
        sort -t $'\t' -k 6,6r "$scratch/out/alarms" | cut -f 2-7 | sed 's/^/    /' | head -5
        rm -rf "$scratch"
        return 0
    fi
    echo "MISSED: $name (no alarm)"
    rm -rf "$scratch"
    return 1
}

run_teeth() {
    local failed=0
    plant 'the LZMA length check one too lenient' expand/lzma_decoder.cpp \
        'if (length > size - position)' 'if (length > size - position + 1)' decodeAnyPayload || failed=1
    plant 'the LZMA distance check left out' expand/lzma_decoder.cpp \
        $'            if (reps[3] >= position)\n                return 0;\n' '' decodeAnyPayload || failed=1
    plant 'an LZSS window copy one past the window' expand/lzss_expander.cpp \
        'to + count <= WINDOW_SIZE &&' 'to + count <= WINDOW_SIZE + 1 &&' expandAnyStream || failed=1
    plant 'the stored name read one byte into the trailer' package/package_reading.cpp \
        'length < PATH_BUFFER_SIZE && length < room;' 'length < PATH_BUFFER_SIZE && length <= room;' \
        readAnyPackage || failed=1
    plant 'a list read one byte past its end in the join' expand/branch_join.cpp \
        'if (end[kind] - next[kind] < BRANCH_OPERAND_SIZE)' 'if (end[kind] - next[kind] < BRANCH_OPERAND_SIZE - 1)' \
        joinAnyParts || failed=1
    return $failed
}

case "${1:-}" in
    "") run_analysis ;;
    --teeth) run_teeth ;;
    *) echo "usage: proof/run.sh [--teeth]" >&2; exit 2 ;;
esac
