#!/usr/bin/env bash
# `make windows-test`: builds "Sopora Server.exe" for Windows, runs it under Wine in a throw-away prefix and
# talks to it from Linux over 127.0.0.1 and ::1 (apps/server/tests/wine/). Every Wine process started here is
# stopped on the way out, also when something fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh windows

cmake --preset windows-server >/dev/null
cmake --build --preset windows-server
cmake --preset windows-wine-runner >/dev/null
cmake --build --preset windows-wine-runner

work=$(mktemp -d "${TMPDIR:-/tmp}/sopora-wine-XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made; the server needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
# Wine reads command lines, environment and file names as UTF-8 only under a UTF-8 locale.
export LC_ALL=C.UTF-8
# Console programs need no display; without one Wine opens no windows either.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "windows-test: making a Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, kept alive between programs instead of restarted for each.
wineserver -p
# A 64-bit-only prefix; the missing 32-bit half only costs a warning about syswow64, silenced here. This also
# starts the prefix's background services now, with their output on /dev/null: started later by a program
# under test, they would inherit its output pipes and hold them open after it ended.
wineboot -i >/dev/null 2>&1

# PROGRAMDATA of every program in the prefix, with characters outside ASCII so the server's wide-character
# paths are exercised. Wine takes it from here, not from the Linux environment.
programdata='Sopora Tést ✓'
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' /v ProgramData /t REG_SZ \
    /d "C:\\ProgramData\\$programdata" /f >/dev/null
mkdir -p "$WINEPREFIX/drive_c/ProgramData/$programdata"

SOPORA_WINE=$(command -v wine)
export SOPORA_WINE
export SOPORA_WINE_SERVER="$PWD/build-windows/bin/Sopora Server.exe"
export SOPORA_WINE_STUB="$PWD/build-windows/bin/sopora_recording_stub.exe"
export SOPORA_WINE_PROGRAMDATA="$WINEPREFIX/drive_c/ProgramData/$programdata"
build-windows/wine-runner/bin/sopora_server_wine_tests "$@"
