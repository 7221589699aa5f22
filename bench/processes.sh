# Sourced by the bench runners: the background programs they start, stopped however the runner ends, and the
# runner's temporary folder removed unless `keep_work` is 1; recording stubs; and the measuring and judging
# helpers every runner uses. The runner sets `work` before sourcing this file.

started=()
# shellcheck disable=SC2317  # called from the trap
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        stop_process "$pid" || true
    done
    if [ "${keep_work:-0}" = 1 ]; then
        echo "work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# SIGTERM, then up to 10 s for the process to go, then SIGKILL; leaves its exit code in stopped_code.
# Not to be called in $(...): only this shell can wait for its children.
stop_process() {
    local pid=$1 i kept=() p
    stopped_code=0
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || stopped_code=$?
    for p in "${started[@]}"; do
        [ "$p" = "$pid" ] || kept+=("$p")
    done
    started=("${kept[@]}")
}

# Every program a server or the desktop app might start (power, auto-start, browser) becomes a stub first on PATH
# that only records its name and arguments in $record.
install_recording_stubs() {
    local name
    stubs="$work/stubs"
    record="$work/power-programs.txt"
    mkdir -p "$stubs"
    for name in shutdown systemctl loginctl poweroff reboot powershell powercfg reg schtasks pkexec rundll32 xdg-open; do
        # shellcheck disable=SC2016  # expanded by the stub, not here
        printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s"\n' "$record" >"$stubs/$name"
        chmod +x "$stubs/$name"
    done
    export PATH="$stubs:$PATH"
}

# --- Measuring and judging, shared by the runners ---------------------------------------------------------------

# field <name> <RESULT line>: the value of name=value in a RESULT line.
field() {
    sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"
}

# calc <printf format> <awk expression>
calc() {
    awk "BEGIN { printf \"$1\", ($2) }"
}

# Sum of the on-CPU nanoseconds of every thread of a process (more exact than utime+stime, for the report).
schedstat_ns() {
    local total=0 file ns
    for file in /proc/"$1"/task/*/schedstat; do
        read -r ns _ <"$file" || continue
        total=$((total + ns))
    done
    echo "$total"
}

cpu_ticks() {
    # Fields after the parenthesised command name; utime and stime are fields 14 and 15 of the whole line.
    sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# The median of the rounds: one round disturbed by something else on the machine does not move it.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[n++] = $1 } END { printf "%.1f", n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2 }'
}

# verdict <1|0> <text>: one PASS or FAIL line for the summary; any FAIL sets failed=1.
verdicts=()
failed=0
verdict() {
    local ok=$1 text=${*:2}
    if [ "$ok" = 1 ]; then
        verdicts+=("PASS  $text")
    else
        verdicts+=("FAIL  $text")
        failed=1
    fi
}

# A virtual display (Xvfb) with an XEmbed tray host (trayer), both stopped with the runner: the desktop app hidden
# in a real tray, as at log-on. Sets tray_display.
tray_display=
start_tray_host() {
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
    started+=("$!")
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
    tray_display=":$(cat "$work/display")"
    DISPLAY=$tray_display trayer --SetDockType true >/dev/null 2>&1 &
    started+=("$!")
    for _ in $(seq 100); do
        DISPLAY=$tray_display xdotool search --class trayer >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "bench: the tray host did not start" >&2
    exit 1
}
