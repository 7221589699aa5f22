#!/usr/bin/env bash
# Measures the desktop app against a bare Qt Widgets window and prints PASS/FAIL for each target:
#   1. hidden in the tray (--minimized), server running, one phone subscribed: CPU over the window within a few
#      milliseconds of a bare once-a-second timer measured beside it;
#   2. the same with the window shown and the server stopped;
#   3. resident memory (VmRSS) with the window shown at most 1.5x the bare window's;
#   4. launch until the first frame is on screen at most 1.2x the bare window's (median of rounds).
# "First frame on screen" is read the same way for both programs: Qt's own "qt.widgets.painting" log category
# prints "Flushing top level" when a top-level window's backing store is first flushed to its surface; the time
# is taken from the launch until that line appears on stderr (polled every 5 ms).
# Usage: bench/run_desktop_bench.sh <build-dir>     (what `make bench` runs after the server benchmarks)
# Runs offscreen (QT_QPA_PLATFORM=offscreen; the hidden-in-the-tray figure on Xvfb with trayer as the tray) under
# temporary HOME, XDG_CONFIG_HOME, PROGRAMDATA and TMPDIR, with recording stubs first on PATH for every power or
# system program, on 127.0.0.1 with a port the kernel reports free.
# Knobs (environment): SOPORA_DESKTOP_BENCH_SECONDS (60), SOPORA_DESKTOP_BENCH_ROUNDS (5),
# SOPORA_BENCH_KEEP (1: keep the work folder). Exit code 0 when all targets pass, 1 otherwise.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
build_dir=$1
desktop="$build_dir/bin/sopora_desktop"
bare="$build_dir/bin/sopora_bench_bare_window"
load="$build_dir/bin/sopora_bench_load"
seconds=${SOPORA_DESKTOP_BENCH_SECONDS:-60}
rounds=${SOPORA_DESKTOP_BENCH_ROUNDS:-5}
# "Within a few milliseconds" of the bare timer, on the kernel's on-CPU clock.
cpu_margin_ms=5

for program in "$desktop" "$bare" "$load"; do
    if [ ! -x "$program" ]; then
        echo "run_desktop_bench: '$program' is missing; build the release tree first (make bench does)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sopora-desktop-bench.XXXXXX")
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" PROGRAMDATA="$work/programdata" TMPDIR="$work/tmp"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Sopora" "$PROGRAMDATA" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Every program the app might start is a stub that only records that it was started.

keep_work=${SOPORA_BENCH_KEEP:-0}
# shellcheck source=bench/processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
install_recording_stubs

rss_kib() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

port=$("$load" free-port)
printf '[General]\nserver_port=%d\n' "$port" >"$XDG_CONFIG_HOME/Sopora/sopora_desktop.conf"

# launch <name> <program> [args...]: starts it with painting logged; sets launched_pid and launched_ns.
launch() {
    local name=$1
    shift
    launched_ns=$(date +%s%N)
    QT_LOGGING_RULES="qt.widgets.painting=true" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    launched_pid=$!
    started+=("$launched_pid")
}

# Waits up to 20 s for the first flush of a top-level window; prints the milliseconds since launch.
wait_first_frame() {
    local name=$1 pid=$2 since=$3 i
    for ((i = 0; i < 4000; i++)); do
        if grep -q "Flushing top level" "$work/$name.err" 2>/dev/null; then
            calc "%.1f" "($(date +%s%N) - $since) / 1e6"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.005
    done
    echo "run_desktop_bench: $name showed no frame:" >&2
    tail -n 20 "$work/$name.err" >&2
    return 1
}


echo "Sopora desktop benchmarks: $(nproc) CPUs, kernel $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# --- launch time and memory --------------------------------------------------------------------------------------

echo "== launch until the first frame is flushed, $rounds rounds alternating; VmRSS 2 s after it"
desktop_ms=()
bare_ms=()
desktop_rss=()
bare_rss=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order="bare desktop"; else order="desktop bare"; fi
    for target in $order; do
        if [ "$target" = bare ]; then
            launch "bare-$round" "$bare"
        else
            launch "desktop-$round" "$desktop"
        fi
        ms=$(wait_first_frame "$target-$round" "$launched_pid" "$launched_ns") || exit 1
        sleep 2
        rss=$(rss_kib "$launched_pid")
        stop_process "$launched_pid"
        printf 'round %d %-8s %8s ms %8s KiB\n' "$round" "$target" "$ms" "$rss"
        if [ "$target" = bare ]; then
            bare_ms+=("$ms")
            bare_rss+=("$rss")
        else
            desktop_ms+=("$ms")
            desktop_rss+=("$rss")
        fi
    done
done
d_ms=$(median "${desktop_ms[@]}")
b_ms=$(median "${bare_ms[@]}")
d_rss=$(median "${desktop_rss[@]}")
b_rss=$(median "${bare_rss[@]}")
launch_ratio=$(calc "%.2f" "$d_ms / $b_ms")
rss_ratio=$(calc "%.2f" "$d_rss / $b_rss")
verdict "$(calc "%d" "$launch_ratio <= 1.2")" "launch to first frame: desktop $d_ms ms vs bare window $b_ms ms =" \
    "$launch_ratio (target <= 1.20)"
verdict "$(calc "%d" "$rss_ratio <= 1.5")" "memory: desktop VmRSS $d_rss KiB vs bare window $b_rss KiB =" \
    "$rss_ratio (target <= 1.50)"
echo

# --- CPU at rest ---------------------------------------------------------------------------------------------------

# measure_rest <label> <desktop args...>: the desktop beside a bare window with a once-a-second timer, both
# settled for 3 s first, then both measured over the same $seconds s.
measure_rest() {
    local label=$1 phone_pid="" i
    shift
    local app_pid timer_pid
    if [ "$label" = tray ]; then
        # Hidden in a real tray, as at log-on (without one the app shows its window minimised after a few
        # seconds); the bare timer runs on the same display, so both pay the same platform.
        start_tray_host
        QT_QPA_PLATFORM=xcb DISPLAY=$tray_display launch "rest-$label" "$desktop" "$@"
        app_pid=$launched_pid
        QT_QPA_PLATFORM=xcb DISPLAY=$tray_display launch "rest-$label-timer" "$bare" --hidden --timer
        timer_pid=$launched_pid
    else
        launch "rest-$label" "$desktop" "$@"
        app_pid=$launched_pid
        launch "rest-$label-timer" "$bare" --hidden --timer
        timer_pid=$launched_pid
    fi
    if [ "$label" = tray ]; then
        for ((i = 0; i < 100; i++)); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            sleep 0.1
        done
        # One phone held subscribed for the whole window; its heartbeat gaps are checked as well.
        "$load" subscribe --port "$port" --clients 1 --duration "$((seconds + 3))" --settle 1 \
            --pid "$app_pid" >"$work/phone.txt" 2>&1 &
        phone_pid=$!
        started+=("$phone_pid")
    fi
    sleep 3
    local t0 n0 ft0 fn0 t1 n1 ft1 fn1
    t0=$(cpu_ticks "$app_pid")
    n0=$(schedstat_ns "$app_pid")
    ft0=$(cpu_ticks "$timer_pid")
    fn0=$(schedstat_ns "$timer_pid")
    sleep "$seconds"
    t1=$(cpu_ticks "$app_pid")
    n1=$(schedstat_ns "$app_pid")
    ft1=$(cpu_ticks "$timer_pid")
    fn1=$(schedstat_ns "$timer_pid")
    if [ -n "$phone_pid" ]; then
        wait "$phone_pid" || true
        grep '^RESULT' "$work/phone.txt" || tail -n 5 "$work/phone.txt"
        phone_ok=$(sed -n 's/.* subscribed=\([0-9]*\).*/\1/p' <<<" $(grep '^RESULT' "$work/phone.txt" || true)")
    fi
    stop_process "$timer_pid"
    stop_process "$app_pid"
    local app_ms timer_ms
    app_ms=$(calc "%.1f" "($n1 - $n0) / 1e6")
    timer_ms=$(calc "%.1f" "($fn1 - $fn0) / 1e6")
    echo "$label: desktop $((t1 - t0)) ticks utime+stime, $app_ms ms on CPU;" \
        "bare one-second timer $((ft1 - ft0)) ticks, $timer_ms ms"
    rest_ok=$(calc "%d" "$app_ms <= $timer_ms + $cpu_margin_ms")
    if [ -n "$phone_pid" ] && [ "${phone_ok:-0}" != 1 ]; then
        echo "run_desktop_bench: the phone did not stay subscribed; see $work/phone.txt" >&2
        rest_ok=0
    fi
    rest_text="$app_ms ms on CPU ($((t1 - t0)) ticks) vs bare one-second timer $timer_ms ms ($((ft1 - ft0)) ticks)"
}

echo "== hidden in the tray (--minimized), server on 127.0.0.1:$port, one phone subscribed, $seconds s"
measure_rest tray --minimized
verdict "$rest_ok" "hidden in the tray over $seconds s: $rest_text (target: within $cpu_margin_ms ms)"
echo

echo "== window shown, server stopped, $seconds s"
measure_rest shown
verdict "$rest_ok" "window shown over $seconds s: $rest_text (target: within $cpu_margin_ms ms)"
echo

if [ -s "$record" ]; then
    echo "programs the app tried to start (stubs only):"
    cat "$record"
fi

echo "== summary"
printf '%s\n' "${verdicts[@]}"
exit "$failed"
