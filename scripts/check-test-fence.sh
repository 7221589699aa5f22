#!/usr/bin/env bash
# Proves the test fence holds: runs the whole suite (ctest in BUILD, default build/) twice with a tripwire for every
# fenced program first on the PATH ctest sees, so that a test whose own stubs fail and whose lookup falls through
# would reach a tripwire instead of the real program:
#   1. as usual: every test passes;
#   2. with TMPDIR on a noexec tmpfs, where no stub can run: the tests that start programs fail and say why.
# In both runs exactly one call must reach a tripwire: the canary's (fence.ProcessFence.CanaryReachesATripwire...),
# a test that calls past its fence on purpose, so a run where the tripwires could not see a call fails too.
# The second run needs root (mount); as root a mount that fails fails the check, as another user it is skipped
# with a note. Extra arguments go to both ctest runs (keep the canary in them); JOBS sets ctest's parallelism (2).
# A tripwire records its call and exits 1: it never runs anything.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
lister="$build/bin/sopora_fenced_programs"
cmake --build "$build" --target sopora_fenced_programs >/dev/null
[ -x "$lister" ] || { echo "check-test-fence: $lister is missing" >&2; exit 2; }

work=$(mktemp -d /var/tmp/sopora-fence-check-XXXXXX)
noexec=  # a mount point of this run's own, so that checks of other trees can run beside it
mounted=no
cleanup() {
    if [ "$mounted" = yes ]; then umount "$noexec" || true; fi
    if [ -n "$noexec" ]; then rmdir "$noexec" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

tripwires="$work/tripwires"
log="$work/tripwire.log"
mkdir -p "$tripwires"
: >"$log"
count=0
while read -r program; do
    cat >"$tripwires/$program" <<SCRIPT
#!/bin/sh
echo "$program \$*" >> '$log'
exit 1
SCRIPT
    chmod 755 "$tripwires/$program"
    count=$((count + 1))
done < <("$lister")
echo "check-test-fence: $count tripwires in $tripwires"

canary="systemctl sopora-fence-canary"
status=0
run() {
    local name=$1
    shift
    local out="$build/check-test-fence-$name.txt"  # kept for a look at what failed
    local started=$SECONDS
    : >"$log"
    set +e
    env "$@" PATH="$tripwires:$PATH" SOPORA_FENCE_TRIPWIRES="$tripwires" \
        ctest --test-dir "$build" --output-on-failure -j"${JOBS:-2}" "${CTEST_ARGS[@]}" >"$out" 2>&1
    local rc=$?
    set -e
    local hits
    hits=$(wc -l <"$log")
    echo "check-test-fence: $name: ctest exit $rc in $((SECONDS - started)) s;" \
        "$(grep -E '^[0-9]+% tests passed' "$out" || echo 'no summary'); tripwire calls: $hits; output in $out"
    if ! grep -qxF "$canary" "$log"; then
        echo "check-test-fence: $name: the canary's call did not reach its tripwire, so this run could not have" \
            "seen any other call either" >&2
        status=1
    fi
    if grep -vxF "$canary" "$log" >/dev/null || [ "$hits" -gt 1 ]; then
        echo "check-test-fence: $name: calls besides the canary's reached the tripwires:" >&2
        grep -vxF "$canary" "$log" >&2 || true
        [ "$hits" -le 1 ] || echo "(the canary's call $hits times)" >&2
        status=1
    fi
    LAST_OUT=$out
    LAST_RC=$rc
}

CTEST_ARGS=("$@")

run normal
if [ "$LAST_RC" -ne 0 ]; then
    echo "check-test-fence: the suite fails without any fault put in:" >&2
    grep -E '\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\(Subprocess aborted\)' "$LAST_OUT" >&2 || true
    status=1
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "check-test-fence: not root: the noexec run is skipped"
elif ! { noexec=$(mktemp -d /mnt/sopora-noexec-XXXXXX) && mount -t tmpfs -o noexec,size=512m tmpfs "$noexec"; }; then
    echo "check-test-fence: root, but a noexec tmpfs cannot be mounted at ${noexec:-/mnt}: the noexec run cannot prove" \
        "the fence" >&2
    status=1
else
    mounted=yes
    run noexec TMPDIR="$noexec"
    failed=$(grep -cE '\(Failed\)' "$LAST_OUT" || true)
    # Every failure must be the fence's own message: a test that failed for another reason would hide a test that
    # ran without its stubs.
    explained=$(grep -c 'The test fence is broken, so this test does not run' "$LAST_OUT" || true)
    others=$(grep -cE '\((Timeout|SEGFAULT|Subprocess aborted|Child aborted)\)' "$LAST_OUT" || true)
    echo "check-test-fence: noexec: $failed tests failed, $explained of them with the fence's message"
    if [ "$explained" -ne "$failed" ] || [ "$others" -ne 0 ]; then
        echo "check-test-fence: noexec: a test failed for another reason than the broken fence:" >&2
        grep -E '\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted)\)' "$LAST_OUT" >&2 || true
        status=1
    fi
fi
exit $status
