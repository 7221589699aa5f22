#!/usr/bin/env bash
# `make package-windows-check`: the installer that `make package-windows` made, tried under Wine in a throw-away
# 64-bit prefix on a virtual display, the way a user or an administrator uses it:
#   1. an older version installs silently into Program Files\Sopora, with the Start-menu entry and its entry in
#      Apps / Add-Remove Programs (version, publisher, icon);
#   2. the new version refuses to install while "Sopora Server.exe" runs from that folder, and changes nothing;
#   3. the new version then replaces the older one in place, ending the older desktop app that runs: one entry,
#      the new files, nothing of the old left;
#   4. the installed desktop app, started as at log-on (--minimized), serves a phone on 127.0.0.1;
#   5. a silent uninstall, with the desktop app still running, ends it, removes both programs, the folder, the
#      entries and the log-on start, and keeps the configuration and log in ProgramData and the user's settings.
# The phone is this script on 127.0.0.1. Recording stand-ins for every program the app may start lie first on Wine's
# PATH, and no power request is sent. Every Wine process and the display are stopped on the way out, also on failure.
#   scripts/windows-installer-test.sh [package folder, default build-windows-package]
set -euo pipefail
cd "$(dirname "$0")/.."

package=$(realpath "${1:-build-windows-package}")
shopt -s nullglob
installers=("$package"/Sopora-Setup-*-windows-x64.exe)
shopt -u nullglob
if [ ${#installers[@]} -ne 1 ] || [ ! -d "$package/Sopora" ]; then
    echo "windows-installer-test: no single installer and deployable folder in $package (make package-windows)" >&2
    exit 1
fi
installer=${installers[0]}
version=${installer##*/Sopora-Setup-}
version=${version%-windows-x64.exe}

./scripts/install-deps.sh windows windows-package display
# The recording stand-in from the server's Wine tests, laid for every program on the tests' one list of programs
# either app may start (power, the Windows queries, auto-start, elevation, firewall, browser).
cmake --preset windows-server >/dev/null
cmake --build --preset windows-server --target sopora_recording_stub >/dev/null
stub=$PWD/build-windows/bin/sopora_recording_stub.exe
cmake --preset windows-wine-runner >/dev/null
cmake --build build-windows/wine-runner --target sopora_fenced_programs >/dev/null
mapfile -t fenced < <(build-windows/wine-runner/bin/sopora_fenced_programs)
[ ${#fenced[@]} -gt 0 ] || { echo "windows-installer-test: the list of fenced programs is empty" >&2; exit 1; }

. scripts/wine-session.sh
wine_session_start windows-installer-test

failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "  ok      $what"
    else
        echo "  FAILED  $what"
        failures=$((failures + 1))
    fi
}
fail() {
    echo "  FAILED  $*"
    echo "windows-installer-test: stopped early"
    exit 1
}
wait_until() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.5
    done
}


drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/Sopora"
data="$drive_c/ProgramData/Sopora"
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Sopora.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sopora'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
settings_key='HKCU\Software\Sopora\sopora_desktop'

# A registry value as `reg query` prints it (64-bit view), or nothing.
reg_value() {
    wine reg query "$1" /v "$2" /reg:64 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_has_key() { wine reg query "$1" /reg:64 >/dev/null 2>&1; }
reg_lacks_key() { ! reg_has_key "$1"; }
# What a phone gets for a status check on 127.0.0.1:<port>.
status() {
    timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "SOPR:1.0:status" >&3 && cat <&3' _ "$1" \
        2>/dev/null || true
}
answers_online() { [ "$(status "$1")" = "SOPR:online" ]; }
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
    local port
    while :; do
        port=$(shuf -i 20000-60999 -n 1)
        port_taken "$port" || { echo "$port"; return; }
    done
}
same_files() {
    local file
    while IFS= read -r -d '' file; do
        cmp -s "$1/$file" "$2/$file" || return 1
    done < <(cd "$1" && find . -type f -print0)
}
install_silently() {
    local rc=0
    wine "$1" /S >/dev/null 2>&1 || rc=$?
    echo "$rc"
}

# ---- An older version: a desktop program that differs, and one file the new version no longer ships -------------
older_deploy="$work/older"
cp -a "$package/Sopora" "$older_deploy"
# Bytes after the end of a Windows program do not change what it does, only what it is.
printf 'older' >>"$older_deploy/sopora_desktop.exe"
echo "shipped by the older version only" >"$older_deploy/retired.txt"
older="$work/Sopora-Setup-0.9.0-windows-x64.exe"
./scripts/build-windows-installer.sh "$older_deploy" 0.9.0 "$older" >/dev/null

# The user's configuration and log from earlier runs; they must outlive the uninstall unchanged.
server_port=$(free_port)
mkdir -p "$data"
printf '{"port":%s}' "$server_port" >"$data/server_config.json"
printf '2025/01/31 09:05:07 === Sopora Server ===\n' >"$data/Sopora Server.log"

# The desktop app as it starts at log-on (serving at once), with the stand-ins first on Wine's PATH, ahead of Wine's
# own programs. 8081 is the port out of the box, unless something on this machine already uses it; it is written to
# the app's own settings either way: they are the user's and must outlive the uninstall.
port=8081
if port_taken "$port"; then
    port=$(free_port)
    echo "(8081 is taken on this machine: the app is told to use $port)"
fi
wine reg add "$settings_key" /v server_port /t REG_DWORD /d "$port" /f /reg:64 >/dev/null 2>&1
mkdir -p "$work/stubs"
for name in "${fenced[@]}"; do cp "$stub" "$work/stubs/$name.exe"; done
start_desktop() {
    WINEPATH="Z:${work//\//\\}\\stubs" SOPORA_STUB_RECORD="Z:${work//\//\\}\\record.txt" \
        wine "C:\\Program Files\\Sopora\\sopora_desktop.exe" --minimized >"$work/desktop.out" 2>&1 &
    desktop_pid=$!
    wait_until 90 answers_online "$port" ||
        fail "the desktop app does not answer on 127.0.0.1:$port: $(tail -20 "$work/desktop.out")"
}
desktop_gone() { ! kill -0 "$desktop_pid" 2>/dev/null; }

echo "1. older version, silent install"
rc=$(install_silently "$older")
check "the installer ends with 0 (got $rc)" [ "$rc" = 0 ]
check "both programs are in Program Files\\Sopora" \
    test -f "$installed/sopora_desktop.exe" -a -f "$installed/Sopora Server.exe"
check "the Start-menu entry is there" test -f "$start_menu"
check "Apps lists Sopora 0.9.0" [ "$(reg_value "$uninstall_key" DisplayVersion)" = 0.9.0 ]
check "with its publisher" [ "$(reg_value "$uninstall_key" Publisher)" = Sopora ]
check "and the desktop app's icon" \
    [ "$(reg_value "$uninstall_key" DisplayIcon)" = '"C:\Program Files\Sopora\sopora_desktop.exe",0' ]
check "and a silent uninstall command" \
    [ "$(reg_value "$uninstall_key" QuietUninstallString)" = '"C:\Program Files\Sopora\uninstall.exe" /S' ]

echo "2. the new version over a running Sopora Server"
wine "C:\\Program Files\\Sopora\\Sopora Server.exe" >"$work/server.out" 2>&1 &
server_pid=$!
wait_until 60 answers_online "$server_port" ||
    fail "the installed Sopora Server does not answer: $(cat "$work/server.out")"
rc=$(install_silently "$installer")
check "the installer refuses with exit code 2 (got $rc)" [ "$rc" = 2 ]
check "the older version is untouched" same_files "$older_deploy" "$installed"
check "Apps still lists 0.9.0" [ "$(reg_value "$uninstall_key" DisplayVersion)" = 0.9.0 ]
check "the server still serves" answers_online "$server_port"
timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "SOPR:2.2.0:stop_server" >&3 && cat <&3' _ \
    "$server_port" >/dev/null || true
wait "$server_pid" || true

echo "3. upgrade in place to $version, while the older desktop app runs"
start_desktop
rc=$(install_silently "$installer")
check "the installer ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the older desktop app was ended first" wait_until 10 desktop_gone
check "the installed files are the new version's" same_files "$package/Sopora" "$installed"
check "nothing of the older version is left" test ! -e "$installed/retired.txt"
check "Apps lists $version" [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ]
entries=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 2>/dev/null |
    tr -d '\r' | grep -c '^ *DisplayName *REG_SZ *Sopora$' || true)
check "in one entry (found $entries)" [ "$entries" = 1 ]

echo "4. the installed desktop app serves a phone"
start_desktop
check "SOPR:online on 127.0.0.1:$port" answers_online "$port"
# The start at log-on, as the app registers it from its settings; the uninstall must take it away again.
wine reg add "$run_key" /v sopora_desktop /t REG_SZ /d '"C:\Program Files\Sopora\sopora_desktop.exe" --minimized' \
    /f /reg:64 >/dev/null 2>&1
[ -n "$(reg_value "$run_key" sopora_desktop)" ] || fail "the start at log-on could not be registered"

echo "5. silent uninstall while the desktop app runs"
(cd "$data" && sha256sum server_config.json "Sopora Server.log") >"$work/data.sha256"
wine "C:\\Program Files\\Sopora\\uninstall.exe" /S >/dev/null 2>&1 || true
# The uninstaller copies itself to the temporary folder and runs from there, so that it can delete itself; the
# command above returns at once. Its copy is a Wine process of this prefix named ...\~nsu<n>.tmp\Un.exe.
uninstaller_running() {
    local pid
    for pid in $(pgrep -f 'nsu[0-9]*\.tmp.Un\.exe' || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}
uninstaller_done() { ! uninstaller_running; }
check "the running desktop app was ended" wait_until 60 desktop_gone
wait_until 120 uninstaller_done || fail "the uninstaller did not end"
check "the folder is gone with both programs" test ! -e "$installed"
check "the Start-menu entry is gone" test ! -e "$start_menu"
check "Apps no longer lists Sopora" reg_lacks_key "$uninstall_key"
check "the log-on start is gone" [ -z "$(reg_value "$run_key" sopora_desktop)" ]
check "the configuration and log in ProgramData are unchanged" \
    bash -c 'cd "$1" && sha256sum --quiet -c "$2"' _ "$data" "$work/data.sha256"
check "the user's settings are kept" reg_has_key "$settings_key"
# The stand-ins also answer the app's queries (network scripts, the Run key): only a power command counts.
no_power_command() {
    ! grep -qE '^(shutdown|powercfg)\||SetSuspendState|LockWorkStation' "$work/record.txt" 2>/dev/null
}
check "no power program ran" no_power_command

if [ "$failures" -ne 0 ]; then
    echo "windows-installer-test: $failures check(s) failed"
    exit 1
fi
echo "windows-installer-test: all checks passed"
