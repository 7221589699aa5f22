#!/usr/bin/env bash
# `make windows-screenshots`: sopora_desktop.exe from the deployable folder as Windows draws it, under Wine with the
# windows platform on a virtual display, captured from the display in light and dark, in
# build-windows-desktop/screenshots/: windows_dialog_<theme>.png, the first start with its one-time welcome dialog,
# and windows_main_<theme>.png, the main window of a later start with the server started and serving (as after a
# start at log-on, brought to the front by starting the app again). Everything runs in a throw-away prefix; the
# power programs are recording stand-ins. Wine's fonts stand in for Segoe UI.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh windows screenshots

cmake --preset windows-desktop >/dev/null
cmake --build --preset windows-desktop
deployed="$PWD/build-windows-desktop/deploy"
rm -rf "$deployed"
cmake --install build-windows-desktop --prefix "$deployed" >/dev/null
out="$PWD/build-windows-desktop/screenshots"
rm -rf "$out"
mkdir -p "$out"

app_pid=
wine_session_extra_cleanup() {
    if [ -n "$app_pid" ]; then kill -9 "$app_pid" 2>/dev/null || true; fi
}
. scripts/wine-session.sh
wine_session_start windows-screenshots
# The app takes its system programs from the prefix's system folder: recording stand-ins there.
wine_system_programs build-windows-desktop/bin/sopora_recording_stub.exe shutdown powershell powercfg schtasks tasklist
export SOPORA_STUB_RECORD="Z:${work//\//\\}\\stub-record.txt"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
key='HKCU\Software\Sopora\sopora_desktop'
wine reg add "$key" /v server_port /t REG_DWORD /d "$port" /f >/dev/null

serving() {
    [ "$(timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "SOPR:1.0:status" >&3 && cat <&3' _ "$port" \
        2>/dev/null)" = "SOPR:online" ]
}

# Starts the app, waits until its window is painted, captures it as $1 and ends the app. With a second argument
# "serving", the app starts in the tray with its server started, and a second start shows its window.
capture() {
    if [ "${2:-}" = serving ]; then
        wine "$deployed/sopora_desktop.exe" --minimized >"$work/app.log" 2>&1 &
        app_pid=$!
        for _ in $(seq 120); do serving && break; sleep 0.5; done
        if ! serving; then
            echo "windows-screenshots: the app does not serve on 127.0.0.1:$port" >&2
            cat "$work/app.log" >&2
            exit 1
        fi
        wine "$deployed/sopora_desktop.exe" >/dev/null 2>&1 || true
    else
        wine "$deployed/sopora_desktop.exe" >"$work/app.log" 2>&1 &
        app_pid=$!
    fi
    window=
    for _ in $(seq 120); do
        window=$(xdotool search --onlyvisible --name '^Sopora Desktop$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.5
    done
    if [ -z "$window" ]; then
        echo "windows-screenshots: the window did not show" >&2
        cat "$work/app.log" >&2
        exit 1
    fi
    # Painted once it shows more than a plain background: the first start in a new prefix waits for Wine's font
    # cache.
    painted=
    for _ in $(seq 90); do
        import -window "$window" "$work/probe.png" 2>/dev/null || true
        if [ "$(identify -format %k "$work/probe.png" 2>/dev/null || echo 0)" -gt 50 ]; then painted=1; break; fi
        sleep 1
    done
    if [ -z "$painted" ]; then
        echo "windows-screenshots: the window stayed blank" >&2
        exit 1
    fi
    # A moment for the network page and the dialog's fade to settle.
    sleep 3
    import -window "$window" "$out/$1"
    kill -9 "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
}

for theme in light dark; do
    wine reg add "$key" /v theme_mode /t REG_SZ /d "$theme" /f >/dev/null
    wine reg delete "$key" /v migration_popup_shown /f >/dev/null 2>&1 || true
    capture "windows_dialog_$theme.png"
    capture "windows_main_$theme.png" serving
done

echo "windows-screenshots: $(ls "$out" | tr '\n' ' ')in $out"
