# Sourced by the scripts that run the Windows programs under Wine (windows-test.sh, windows-screenshots.sh,
# windows-installer-test.sh). `wine_session_start NAME` makes a throw-away 64-bit prefix in a temporary folder
# ($work) on a private virtual display, and sets the trap that takes both down on the way out, also on failure.
# A script with more to stop first (a program it started in the background) defines wine_session_extra_cleanup.

wine_session_start() {
    local name=$1
    work=$(mktemp -d "${TMPDIR:-/tmp}/sopora-$name-XXXXXX")
    export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
    # No Mono or Gecko installer prompts while the prefix is made; the programs need neither. No debugger either: a
    # program that crashes ends at once and fails its check instead of waiting for one. No menu builder: it would
    # copy the prefix's Start-menu entries and file associations into the host's desktop menus.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
    # Wine reads command lines, environment and file names as UTF-8 only under a UTF-8 locale.
    export LC_ALL=C.UTF-8
    unset WAYLAND_DISPLAY
    mkdir -p "$HOME" "$WINEPREFIX"
    wine_display_pid=
    trap wine_session_end EXIT
    trap 'exit 130' INT TERM

    # The desktop's windows and tray need a display: a private one, gone with the script. The prefix is made on it
    # too, so its desktop window lives there. -noreset: by default Xvfb starts afresh whenever its last client
    # leaves and refuses whoever connects meanwhile, which a program started right after a short query would meet.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$work/display" >/dev/null 2>&1 &
    wine_display_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "$name: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(cat "$work/display")"

    echo "$name: making a Wine prefix in $WINEPREFIX"
    # One wine server for the whole run, kept alive between programs instead of restarted for each.
    wineserver -p
    # A 64-bit-only prefix; the missing 32-bit half only costs a warning about syswow64, silenced here. This also
    # starts the prefix's background services now, with their output on /dev/null: started later by a program
    # under test, they would inherit its output pipes and hold them open after it ended.
    wineboot -i >/dev/null 2>&1
}

wine_session_end() {
    if declare -F wine_session_extra_cleanup >/dev/null; then
        wine_session_extra_cleanup || true
    fi
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    if [ -n "${wine_display_pid:-}" ]; then
        kill "$wine_display_pid" 2>/dev/null || true
        wait "$wine_display_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

# `wine_system_programs STAND-IN NAME...` lays STAND-IN (a Windows program) in the prefix's system folder as each
# NAME.exe, where both programs take every system program from (PowerShell in WindowsPowerShell\v1.0 below it), and
# has Wine run those files rather than its own built-in programs of the same names.
wine_system_programs() {
    local stand_in=$1 name target overrides=
    shift
    for name in "$@"; do
        target="$WINEPREFIX/drive_c/windows/system32/$name.exe"
        [ "$name" != powershell ] || target="$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/$name.exe"
        mkdir -p "$(dirname "$target")"
        cp "$stand_in" "$target"
        overrides+="${overrides:+,}$name.exe"
    done
    [ -z "$overrides" ] || export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$overrides=n"
}
