#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, a few at a time.
#   bash scripts/fuzz.sh <build dir> [seconds per target] [targets at once]
# Each target starts from its seed corpus in fuzz/corpus/<name>; what it
# finds stays in a temporary directory.  A crash, hang or sanitizer report
# fails the run, with the target's report and the input (hex and base64) in
# the output.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz.sh <build dir> [seconds] [jobs]}
seconds=${2:-20}
jobs=${3:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/mero-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

run_one() {
    local target=$1 name
    name=$(basename "$target")
    name=${name#fuzz_}
    mkdir -p "$work/$name/corpus"
    local seeds=()
    [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
    if "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 -close_fd_mask=3 \
        -artifact_prefix="$work/$name/" "$work/$name/corpus" "${seeds[@]}" </dev/null >"$work/$name/log" 2>&1; then
        echo "fuzz $name: $(grep -m1 -E '^stat::number_of_executed_units' "$work/$name/log" | awk '{print $2}') runs, no failure"
        return 0
    fi
    touch "$work/$name/failed"
    echo "fuzz $name: FAILED"
    tail -n 60 "$work/$name/log"
    for input in "$work/$name"/crash-* "$work/$name"/timeout-* "$work/$name"/leak-* "$work/$name"/oom-* "$work/$name"/slow-unit-*; do
        [ -f "$input" ] || continue
        echo "--- input $(basename "$input") ($(stat -c %s "$input") bytes), hex:"
        od -A x -t x1z -v "$input" | head -n 256
        echo "--- base64:"
        head -c 65536 "$input" | base64 -w 76
    done
    return 1
}

targets=("$build"/fuzz/fuzz_*)
[ -x "${targets[0]}" ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_one "$target" &
done
wait
! compgen -G "$work/*/failed" >/dev/null
