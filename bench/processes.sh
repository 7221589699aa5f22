# Sourced by the bench runners: the background programs they start, stopped however the runner ends, and the
# runner's temporary folder removed unless `keep_work` is 1. The runner sets `work` before sourcing this file.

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
