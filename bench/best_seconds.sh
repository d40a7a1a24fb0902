# Sourced by the benchmark scripts.
# best_seconds COMMAND...: the fastest wall time, in seconds, of $runs runs
# of COMMAND, its output discarded.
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
