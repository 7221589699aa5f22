#!/usr/bin/env bash
# Runs every fuzz target for a set time each, from the committed seed corpus, JOBS targets at a time (default 2,
# one a core). New inputs found on the way go to <build>/corpus/<target> (never into the committed folder); a
# failing input goes to <build>/findings/ and fails the run. Move a finding into fuzz/corpus/<target>/ once it is
# fixed, so it is replayed every time.
# Usage: fuzz/run.sh [seconds-per-target] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
build=${2:-build-fuzz}
jobs=${JOBS:-2}
targets=$(find "$build/bin" -maxdepth 1 -name '*_fuzz' -type f -executable -printf '%f\n' | sed 's/_fuzz$//' | sort)
[ -n "$targets" ] || { echo "fuzz: no targets in $build/bin; build the fuzz preset first" >&2; exit 1; }
mkdir -p "$build/findings" "$build/fuzz-logs"

# One target: its last lines (the final stats) go to its log; the exit code is the target's.
fuzz_one() {
    local target=$1
    local seeds="fuzz/corpus/$target"
    local work="$build/corpus/$target"
    mkdir -p "$work"
    # -rss_limit_mb guards against a leak growing without bound; -timeout catches one input taking seconds.
    "$build/bin/${target}_fuzz" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/findings/${target}-" -print_final_stats=1 >"$build/fuzz-logs/$target.log" 2>&1
}

status=0
running=()
# Waits for the oldest running target and reports it.
reap() {
    local target=${running[0]%%:*} pid=${running[0]#*:}
    running=("${running[@]:1}")
    local rc=0
    wait "$pid" || rc=$?
    echo "fuzz: $target for ${seconds}s"
    tail -n 12 "$build/fuzz-logs/$target.log"
    if [ "$rc" -ne 0 ]; then
        echo "fuzz: $target failed (exit $rc); the input is in $build/findings/" >&2
        status=$rc
    fi
}
for target in $targets; do
    [ "${#running[@]}" -lt "$jobs" ] || reap
    fuzz_one "$target" &
    running+=("$target:$!")
done
while [ "${#running[@]}" -gt 0 ]; do reap; done
[ "$status" -eq 0 ] || exit "$status"
echo "fuzz: all targets passed"
