#!/usr/bin/env bash
# Long-run churn against both servers, one after the other: Sopora Server, then the desktop app's embedded
# server (started minimized so it serves at once, hidden in a tray: trayer on Xvfb). For each,
# bench/soak_main.cpp holds well-behaved subscribers while hundreds of other connections come and go (subscribe and drop, status checks, garbage,
# 64 KiB floods, stalled readers, half-open and silent connections), and this script judges:
#   - every heartbeat gap of the well-behaved subscribers within 1.0-1.15 s, none of them lost;
#   - every status check answered as the protocol says;
#   - after the churn stops, resident memory and open descriptors back within a small margin of their level
#     before it (measured after a warm-up round, so first-use allocations do not count as growth);
#   - the process still running, and ending with exit code 0 on SIGTERM (the standalone server);
#   - no power program started (recording stubs first on PATH);
#   - Sopora Server's log files together within 20 MiB (10 MiB each, the rotated one included).
# Usage: bench/run_soak.sh <build-dir>
# Knobs (environment): SOPORA_SOAK_SECONDS (600 per server), SOPORA_SOAK_WARMUP (20), SOPORA_SOAK_SETTLE (5),
# SOPORA_SOAK_SUBSCRIBERS (50), SOPORA_SOAK_RATE (100 connections/s), SOPORA_SOAK_IN_FLIGHT (400),
# SOPORA_SOAK_TARGETS ("server desktop"), SOPORA_SOAK_RSS_MARGIN_KIB (2048), SOPORA_SOAK_FD_MARGIN (2),
# SOPORA_SOAK_KEEP (1: keep the work folder).
# Everything runs on 127.0.0.1 under a temporary PROGRAMDATA, HOME and XDG_CONFIG_HOME; every process started
# here is stopped on the way out. Exit code 0 when every check passes, 1 otherwise.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
build_dir=$1
server="$build_dir/bin/Sopora Server"
desktop="$build_dir/bin/sopora_desktop"
soak="$build_dir/bin/sopora_soak"
load="$build_dir/bin/sopora_bench_load"

seconds=${SOPORA_SOAK_SECONDS:-600}
warmup=${SOPORA_SOAK_WARMUP:-20}
settle=${SOPORA_SOAK_SETTLE:-5}
subscribers=${SOPORA_SOAK_SUBSCRIBERS:-50}
rate=${SOPORA_SOAK_RATE:-100}
in_flight=${SOPORA_SOAK_IN_FLIGHT:-400}
targets=${SOPORA_SOAK_TARGETS:-server desktop}
rss_margin=${SOPORA_SOAK_RSS_MARGIN_KIB:-2048}
fd_margin=${SOPORA_SOAK_FD_MARGIN:-2}
log_limit=$((20 * 1024 * 1024))

for program in "$soak" "$load"; do
    if [ ! -x "$program" ]; then
        echo "run_soak: '$program' is missing; build first (make soak does)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sopora-soak.XXXXXX")
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" PROGRAMDATA="$work/programdata"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$PROGRAMDATA"


keep_work=${SOPORA_SOAK_KEEP:-0}
# shellcheck source=bench/processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
install_recording_stubs

# Waits up to 30 s until something accepts connections on the port; fails early when the process died.
wait_listening() {
    local port=$1 pid=$2 i
    for ((i = 0; i < 300; i++)); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# judge <name> <pid> <RESULT line>
judge() {
    local name=$1 pid=$2 result=$3
    local gaps outside lost bad rss_before rss_peak rss_after fds_before fds_peak fds_after opened
    opened=$(field opened "$result")
    gaps=$(field gaps "$result")
    outside=$(field gaps_outside "$result")
    lost=$(field steady_lost "$result")
    bad=$(field bad_replies "$result")
    rss_before=$(field rss_before_kib "$result")
    rss_peak=$(field rss_peak_kib "$result")
    rss_after=$(field rss_after_kib "$result")
    fds_before=$(field fds_before "$result")
    fds_peak=$(field fds_peak "$result")
    fds_after=$(field fds_after "$result")
    verdict "$([ "$outside" = 0 ] && [ "$lost" = 0 ] && [ "$gaps" -gt 0 ] && echo 1 || echo 0)" \
        "$name heartbeats: $gaps gaps of $subscribers subscribers, min $(field gap_min "$result") s," \
        "max $(field gap_max "$result") s, $outside outside 1.0-1.15 s, $lost subscribers lost" \
        "(the soak program itself stood still for up to $(field own_stall_max "$result") s at once)"
    verdict "$([ "$bad" = 0 ] && echo 1 || echo 0)" "$name status checks: $bad wrong answers among $opened connections"
    verdict "$([ "$rss_after" -le $((rss_before + rss_margin)) ] && echo 1 || echo 0)" \
        "$name memory: VmRSS $rss_before KiB before, $rss_peak KiB at most during, $rss_after KiB after" \
        "(margin $rss_margin KiB)"
    verdict "$([ "$fds_after" -le $((fds_before + fd_margin)) ] && echo 1 || echo 0)" \
        "$name descriptors: $fds_before before, $fds_peak at most during, $fds_after after (margin $fd_margin)"
    verdict "$(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0)" "$name still running after the churn"
}

soak_run() {
    local port=$1 pid=$2
    "$soak" --port "$port" --pid "$pid" --duration "$seconds" --warmup "$warmup" --settle "$settle" \
        --subscribers "$subscribers" --rate "$rate" --in-flight "$in_flight" | tee "$work/soak.txt" >&2
    grep '^RESULT ' "$work/soak.txt" | tail -n 1
}

echo "Sopora soak: $(nproc) CPUs, kernel $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "per server: ${seconds} s of churn at $rate connections/s (at most $in_flight at once) around $subscribers" \
    "subscribers, after a ${warmup} s warm-up; ${settle} s to settle before each measurement"
echo

for target in $targets; do
    port=$("$load" free-port)
    case "$target" in
        server)
            [ -x "$server" ] || { echo "run_soak: '$server' is missing" >&2; exit 2; }
            mkdir -p "$PROGRAMDATA/Sopora"
            printf '{"port":%d}' "$port" >"$PROGRAMDATA/Sopora/server_config.json"
            "$server" >/dev/null 2>"$work/server-stderr.txt" &
            pid=$!
            ;;
        desktop)
            [ -x "$desktop" ] || { echo "run_soak: '$desktop' is missing" >&2; exit 2; }
            mkdir -p "$XDG_CONFIG_HOME/Sopora"
            printf '[General]\nserver_port=%d\n' "$port" >"$XDG_CONFIG_HOME/Sopora/sopora_desktop.conf"
            # Hidden in a real tray, as at log-on: without one the app shows its window minimised after a few
            # seconds, and a window that paints every garbage line the churn sends is not what is measured here.
            start_tray_host
            QT_QPA_PLATFORM=xcb DISPLAY="$tray_display" WAYLAND_DISPLAY='' "$desktop" --minimized \
                >/dev/null 2>"$work/desktop-stderr.txt" &
            pid=$!
            ;;
        *) echo "run_soak: unknown target '$target'" >&2; exit 2 ;;
    esac
    started+=("$pid")
    echo "== $target on 127.0.0.1:$port (pid $pid)"
    if ! wait_listening "$port" "$pid"; then
        echo "run_soak: $target did not start listening on port $port" >&2
        cat "$work/$target-stderr.txt" >&2 || true
        exit 1
    fi
    if ! result=$(soak_run "$port" "$pid") || [ -z "$result" ]; then
        verdict 0 "$target: the soak run itself failed"
        stop_process "$pid"
        continue
    fi
    judge "$target" "$pid" "$result"
    stop_process "$pid"
    if [ "$target" = server ]; then
        verdict "$([ "$stopped_code" = 0 ] && echo 1 || echo 0)" "server exit code after SIGTERM: $stopped_code"
        logs=("$PROGRAMDATA/Sopora/Sopora Server.log"*)
        log_bytes=$(cat "${logs[@]}" | wc -c)
        verdict "$([ "$log_bytes" -le "$log_limit" ] && echo 1 || echo 0)" \
            "server log files: $log_bytes bytes in ${#logs[@]} file(s) (at most $log_limit)"
    fi
    echo
done

power=0
[ -f "$record" ] && power=$(wc -l <"$record")
verdict "$([ "$power" = 0 ] && echo 1 || echo 0)" "power programs started: $power"

echo "== summary"
printf '%s\n' "${verdicts[@]}"
exit "$failed"
