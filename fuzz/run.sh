#!/usr/bin/env bash
# Runs every fuzz target for a set time each, from the committed seed corpus. New inputs found on the way go to
# <build>/corpus/<target> (never into the committed folder); a failing input goes to <build>/findings/ and
# stops the run. Move a finding into fuzz/corpus/<target>/ once it is fixed, so it is replayed every time.
# Usage: fuzz/run.sh [seconds-per-target] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
build=${2:-build-fuzz}
targets=$(find "$build/bin" -maxdepth 1 -name '*_fuzz' -type f -executable -printf '%f\n' | sed 's/_fuzz$//' | sort)
[ -n "$targets" ] || { echo "fuzz: no targets in $build/bin; build the fuzz preset first" >&2; exit 1; }
mkdir -p "$build/findings"
for target in $targets; do
    seeds="fuzz/corpus/$target"
    work="$build/corpus/$target"
    mkdir -p "$work"
    echo "fuzz: $target for ${seconds}s"
    # -rss_limit_mb guards against a leak growing without bound; -timeout catches one input taking seconds.
    "$build/bin/${target}_fuzz" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/findings/${target}-" -print_final_stats=1 2>&1 | tail -n 12
    # The pipeline hides the target's exit code from `set -e`.
    status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ]; then
        echo "fuzz: $target failed (exit $status); the input is in $build/findings/" >&2
        exit "$status"
    fi
done
echo "fuzz: all targets passed"
