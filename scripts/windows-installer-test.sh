#!/usr/bin/env bash
# `make package-windows-check`: the installer that `make package-windows` made, tried under Wine in a throw-away
# 64-bit prefix on a virtual display, the way a user or an administrator uses it:
#   0. a first installation into another folder than Program Files\Sopora (/D=) is refused and changes nothing; a
#      failing icacls or netsh stops it with exit code 5; a link in place of ProgramData\Sopora is refused;
#   1. an older version installs silently into Program Files\Sopora, with the Start-menu entry, its entry in
#      Apps / Add-Remove Programs (version, publisher, icon, the waiting silent uninstall), the owner and exact
#      rights of the data folder made before it, and a firewall rule for each program;
#   2. the new version refuses while a "Sopora Server.exe" runs from that folder that its stop request cannot
#      reach, and changes nothing;
#   3. the new version replaces the older one in place (also when /D= names another folder) over a running server
#      and desktop app: the server is stopped with --stop, the app quits, one entry, the new files, nothing of the
#      old left; the boot task is run again and the app started again through Explorer; both then serve, on the new
#      version, the phone on 127.0.0.1;
#   4. (given SOPORA_SIGN_CA, the authority of the certificate the package was signed with) every program and library
#      of the package, the server's ZIP, the installer and the uninstaller it installed pass `osslsigncode verify`;
#   5. the documented silent uninstall, with both still running, stops them, removes both programs, the folder, the
#      entries, the log-on start, the boot task and the firewall rules, returns only when done, and keeps the
#      configuration and log in ProgramData byte for byte and the user's settings.
# The installer's system programs (netsh, schtasks, icacls) are recording stand-ins inside the prefix, run in place
# of Wine's own through WINEDLLOVERRIDES; their exact command lines are compared. The phone is this script
# on 127.0.0.1. Recording stand-ins for every program the app may start lie first on Wine's PATH, and no power
# request is sent. Every Wine process and the display are stopped on the way out, also on failure.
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
install_dir='C:\Program Files\Sopora'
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
# What a phone gets for a status check on <host>:<port>.
status() {
    timeout 5 bash -c 'exec 3<>"/dev/tcp/$2/$1" && printf "SOPR:1.0:status" >&3 && cat <&3' _ "$1" "${2:-127.0.0.1}" \
        2>/dev/null || true
}
answers_online() { [ "$(status "$@")" = "SOPR:online" ]; }
stop_request() {
    timeout 5 bash -c 'exec 3<>"/dev/tcp/$2/$1" && printf "SOPR:2.2.0:stop_server" >&3 && cat <&3' _ "$1" \
        "${2:-127.0.0.1}" >/dev/null 2>&1 || true
}
# A port the system hands out and takes back at once (an ephemeral one), for the server's configuration.
handed_out_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
same_files() {
    local file
    while IFS= read -r -d '' file; do
        cmp -s "$1/$file" "$2/$file" || return 1
    done < <(cd "$1" && find . -type f -print0)
}

# ---- The installer's system programs: recording stand-ins in the prefix, ahead of Wine's built-in ones ----------
# They record into system.txt; each check compares what came since the one before.
system_record="$work/system.txt"
: >"$system_record"
for name in netsh schtasks icacls; do cp "$stub" "$drive_c/windows/system32/$name.exe"; done
# The desktop app the installer has Explorer start inherits this environment: the stand-ins for every program it may
# start lie first on its PATH as well (they record into the same file; only the system programs' lines count).
installer_env=(env "WINEDLLOVERRIDES=$WINEDLLOVERRIDES;netsh.exe,schtasks.exe,icacls.exe=n"
    "SOPORA_STUB_RECORD=Z:${system_record//\//\\}" "WINEPATH=Z:${work//\//\\}\\stubs")
# What the stand-ins recorded after the first <seen> lines.
system_seen=0
system_lines_after() {
    tail -n "+$(($1 + 1))" "$system_record" | tr -d '\r' | grep -E '^(netsh|schtasks|icacls)\|' || true
}
# Runs an installer silently with the stand-ins; prints its exit code.
run_silently() {
    local rc=0
    "${installer_env[@]}" wine "$@" >/dev/null 2>&1 || rc=$?
    echo "$rc"
}
# Runs a command line exactly as typed at an administrator's command prompt (wine would quote an argument with a
# space, and `_?=` must stand unquoted at the end), with the stand-ins; prints its exit code.
run_typed() {
    local rc=0
    printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$1" >"$work/typed.bat"
    # Wine's own cmd, not the stand-in on the installer's PATH.
    "${installer_env[@]}" WINEPATH= wine cmd /d /c "Z:${work//\//\\}\\typed.bat" >/dev/null 2>&1 || rc=$?
    echo "$rc"
}
# Whether a program of this prefix runs whose command line starts with $1.
prefix_runs() {
    local pid
    for pid in $(pgrep -f "${1##*\\}" || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | tr -d '"' | grep -qF "$1" && return 0
    done
    return 1
}
# Compares what the system programs got since the last call with the expected lines.
check_system_lines() {
    local what=$1
    shift
    local expected actual
    expected=$(printf '%s\n' "$@")
    [ $# -gt 0 ] || expected=
    actual=$(system_lines_after "$system_seen")
    system_seen=$(wc -l <"$system_record")
    if [ "$actual" = "$expected" ]; then
        echo "  ok      $what"
    else
        echo "  FAILED  $what"
        diff <(echo "$expected") <(echo "$actual") | sed 's/^/            /' || true
        failures=$((failures + 1))
    fi
}
rule_lines() {
    local name=$1 program=$2
    echo "netsh|advfirewall|firewall|delete|rule|name=$name"
    echo "netsh|advfirewall|firewall|add|rule|name=$name|dir=in|action=allow|program=$install_dir\\$program|protocol=TCP|remoteip=LocalSubnet|profile=any|enable=yes"
}
# The data folder's owner and exact rights, every account by its SID.
data_lines=(
    'icacls|C:\ProgramData\Sopora|/setowner|*S-1-5-32-544|/L'
    'icacls|C:\ProgramData\Sopora|/inheritance:r|/grant:r|*S-1-5-18:(OI)(CI)F|*S-1-5-32-544:(OI)(CI)F|*S-1-5-32-545:(RX,WD)|*S-1-5-32-545:(OI)(IO)M|/L'
)
mapfile -t install_lines < <(
    printf '%s\n' "${data_lines[@]}"
    rule_lines "Sopora desktop app" sopora_desktop.exe
    rule_lines "Sopora Server program" "Sopora Server.exe"
)

# ---- An older version: a desktop program that differs, and one file the new version no longer ships -------------
older_deploy="$work/older"
cp -a "$package/Sopora" "$older_deploy"
# Bytes after the end of a Windows program do not change what it does, only what it is.
printf 'older' >>"$older_deploy/sopora_desktop.exe"
echo "shipped by the older version only" >"$older_deploy/retired.txt"
older="$work/Sopora-Setup-0.9.0-windows-x64.exe"
./scripts/build-windows-installer.sh "$older_deploy" 0.9.0 "$older" >/dev/null

# The user's configuration and log from earlier runs; they must outlive the uninstall unchanged.
server_port=$(handed_out_port)
mkdir -p "$data"
printf '{"port":%s}' "$server_port" >"$data/server_config.json"
printf '2025/01/31 09:05:07 === Sopora Server ===\n' >"$data/Sopora Server.log"

# The desktop app as it starts at log-on, with the stand-ins first on Wine's PATH, ahead of Wine's own programs. Its
# port (8081 out of the box) is one the system hands out here, written to the app's own settings: they are the user's
# and must outlive the uninstall. Its start at log-on is on, as the app's settings switch registers it: a start
# without --minimized (from Explorer, after an upgrade) then serves at once too, and the uninstall must take it away.
port=$(handed_out_port)
wine reg add "$settings_key" /v server_port /t REG_DWORD /d "$port" /f /reg:64 >/dev/null 2>&1
wine reg add "$run_key" /v sopora_desktop /t REG_SZ /d "\"$install_dir\\sopora_desktop.exe\" --minimized" \
    /f /reg:64 >/dev/null 2>&1
[ -n "$(reg_value "$run_key" sopora_desktop)" ] || fail "the start at log-on could not be registered"
mkdir -p "$work/stubs"
for name in "${fenced[@]}"; do cp "$stub" "$work/stubs/$name.exe"; done
start_desktop() {
    WINEPATH="Z:${work//\//\\}\\stubs" SOPORA_STUB_RECORD="Z:${work//\//\\}\\record.txt" \
        wine "$install_dir\\sopora_desktop.exe" "$@" >"$work/desktop.out" 2>&1 &
    desktop_pid=$!
    wait_until 90 answers_online "$port" ||
        fail "the desktop app does not answer on 127.0.0.1:$port: $(tail -20 "$work/desktop.out")"
}
desktop_gone() { ! prefix_runs "$install_dir\\sopora_desktop.exe"; }
# The installed server as the boot task starts it: every address, the configured port.
start_server() {
    wine "$install_dir\\Sopora Server.exe" >"$work/server.out" 2>&1 &
    server_pid=$!
    wait_until 60 answers_online "$server_port" ||
        fail "the installed Sopora Server does not answer: $(cat "$work/server.out")"
}
server_gone() { ! kill -0 "$server_pid" 2>/dev/null; }
server_log_ends_with_stop() {
    [ "$(tail -n 2 "$data/Sopora Server.log" | cut -d' ' -f3-)" = $'Stop requested via TCP\nStopping server...' ]
}

echo "0. a first installation elsewhere than Program Files"
rc=$(run_silently "$installer" /S '/D=C:\Sopora')
check "the installer refuses with exit code 4 (got $rc)" [ "$rc" = 4 ]
check "nothing was installed" test ! -e "$drive_c/Sopora" -a ! -e "$installed"
check_system_lines "no system program ran"

echo "0b. a failing system program stops the installation"
rc=$(SOPORA_STUB_FAIL=icacls run_silently "$older" /S)
check "the installer stops with exit code 5 (got $rc)" [ "$rc" = 5 ]
check "nothing was installed" test ! -e "$installed"
check_system_lines "the first icacls ran, nothing after it" "${data_lines[0]}"
rc=$(SOPORA_STUB_FAIL=netsh run_silently "$older" /S)
check "a failing netsh stops it with exit code 5 too (got $rc)" [ "$rc" = 5 ]
check_system_lines "the rights were set, the first rule's addition failed" "${install_lines[@]:0:4}"
rc=$(run_typed "\"$install_dir\\uninstall.exe\" /S _?=$install_dir")
check "what it installed is removed again (got $rc)" [ "$rc" = 0 ]
check "with its folder" wait_until 10 test ! -e "$installed"
system_seen=$(wc -l <"$system_record")
# The uninstall took the log-on start away with it.
wine reg add "$run_key" /v sopora_desktop /t REG_SZ /d "\"$install_dir\\sopora_desktop.exe\" --minimized" \
    /f /reg:64 >/dev/null 2>&1

echo "0c. a link in place of the data folder"
mv "$data" "$work/data.real"
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" "$data"
rc=$(run_silently "$older" /S)
check "the installer refuses with exit code 5 (got $rc)" [ "$rc" = 5 ]
check "nothing was installed" test ! -e "$installed"
check "the link's target is untouched" [ -z "$(ls -A "$work/elsewhere")" ]
check_system_lines "no system program ran"
rm "$data"
mv "$work/data.real" "$data"

echo "1. older version, silent install over a data folder made before"
rc=$(run_silently "$older" /S)
check "the installer ends with 0 (got $rc)" [ "$rc" = 0 ]
check "both programs are in Program Files\\Sopora" \
    test -f "$installed/sopora_desktop.exe" -a -f "$installed/Sopora Server.exe"
check "the Start-menu entry is there" test -f "$start_menu"
check "Apps lists Sopora 0.9.0" [ "$(reg_value "$uninstall_key" DisplayVersion)" = 0.9.0 ]
check "with its publisher" [ "$(reg_value "$uninstall_key" Publisher)" = Sopora ]
check "and the desktop app's icon" \
    [ "$(reg_value "$uninstall_key" DisplayIcon)" = "\"$install_dir\\sopora_desktop.exe\",0" ]
check "and a silent uninstall command that waits" \
    [ "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$install_dir\\uninstall.exe\" /S _?=$install_dir" ]
check_system_lines "the data folder's rights and a firewall rule for each program" "${install_lines[@]}"

echo "2. the new version over a Sopora Server its stop request cannot reach"
# Kept to ::1: --stop knocks on 127.0.0.1 and finds nothing, as with a server on another port than the configured one.
SOPORA_LISTEN_ADDRESS=::1 wine "$install_dir\\Sopora Server.exe" >"$work/server.out" 2>&1 &
server_pid=$!
wait_until 60 answers_online "$server_port" ::1 ||
    fail "the installed Sopora Server does not answer on ::1: $(cat "$work/server.out")"
rc=$(run_silently "$installer" /S)
check "the installer refuses with exit code 2 (got $rc)" [ "$rc" = 2 ]
check "the older version is untouched" same_files "$older_deploy" "$installed"
check "Apps still lists 0.9.0" [ "$(reg_value "$uninstall_key" DisplayVersion)" = 0.9.0 ]
check "the server still serves" answers_online "$server_port" ::1
check_system_lines "no system program ran"
stop_request "$server_port" ::1
wait "$server_pid" || true

echo "3. upgrade in place to $version over the running server and desktop app, with /D= naming another folder"
start_server
start_desktop --minimized
rc=$(run_silently "$installer" /S '/D=C:\Elsewhere')
check "the installer ends with 0 (got $rc)" [ "$rc" = 0 ]
older_desktop_gone() { ! kill -0 "$desktop_pid" 2>/dev/null; }
check "the older desktop app was ended first" wait_until 10 older_desktop_gone
check "the server was ended with its own stop request (--stop)" server_log_ends_with_stop
server_rc=0
wait "$server_pid" || server_rc=$?
check "with exit code 0 (got $server_rc)" [ "$server_rc" = 0 ]
check "the installed files are the new version's" same_files "$package/Sopora" "$installed"
check "nothing of the older version is left" test ! -e "$installed/retired.txt"
check "nothing went to the folder /D= named" test ! -e "$drive_c/Elsewhere"
check "Apps lists $version" [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ]
entries=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 2>/dev/null |
    tr -d '\r' | grep -c '^ *DisplayName *REG_SZ *Sopora$' || true)
check "in one entry (found $entries)" [ "$entries" = 1 ]
check_system_lines "the rights and rules again, then the boot task is run" \
    "${install_lines[@]}" 'schtasks|/Query|/TN|Sopora Server' 'schtasks|/Run|/TN|Sopora Server'
# Explorer starts the app without arguments, as Windows' shell does (its log-on start is on, so it goes to the tray
# and serves); Wine's task scheduler starts nothing, so the check starts the server as the task would.
check "the desktop app is started again through Explorer and serves a phone on 127.0.0.1:$port" \
    wait_until 90 answers_online "$port"
start_server
check "the new server serves on 127.0.0.1:$server_port" answers_online "$server_port"

echo "4. the Authenticode signatures"
if [ -n "${SOPORA_SIGN_CA:-}" ]; then
    verified() { osslsigncode verify -CAfile "$SOPORA_SIGN_CA" -in "$1" >"$work/verify.log" 2>&1; }
    mkdir -p "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$(ls "$package"/Sopora-Server-*-windows-x64.zip)")
    mapfile -d '' signed < <(find "$package/Sopora" "$work/zip" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    signed+=("$installer" "$installed/uninstall.exe")
    unverified=()
    for file in "${signed[@]}"; do verified "$file" || unverified+=("${file#"$work/"}"); done
    check "all ${#signed[@]} signed files (programs, libraries, installer, uninstaller) verify (failed: ${unverified[*]:-none})" \
        [ ${#unverified[@]} = 0 ]
else
    echo "  skipped: the package is not signed (no SOPORA_SIGN_CA)"
fi

echo "5. the documented silent uninstall while the server and desktop app run"
(cd "$data" && sha256sum server_config.json) >"$work/data.sha256"
cp "$data/Sopora Server.log" "$work/log.before"
rc=$(run_typed "\"$install_dir\\uninstall.exe\" /S _?=$install_dir")
check "the uninstaller ends with 0 (got $rc)" [ "$rc" = 0 ]
# It returned when it was done: the programs have ended (their Wine processes may take a moment to be reaped), and
# the copy that removes the uninstaller and the folder runs the moment it has ended.
check "the running desktop app was ended" wait_until 10 desktop_gone
check "the server was ended with its own stop request (--stop)" server_log_ends_with_stop
check "the folder is gone with both programs" wait_until 5 test ! -e "$installed"
check "the Start-menu entry is gone" test ! -e "$start_menu"
check "Apps no longer lists Sopora" reg_lacks_key "$uninstall_key"
check "the log-on start is gone" [ -z "$(reg_value "$run_key" sopora_desktop)" ]
check_system_lines "the boot task and the three firewall rules are removed" \
    'schtasks|/Delete|/TN|Sopora Server|/F' \
    'netsh|advfirewall|firewall|delete|rule|name=Sopora Server' \
    'netsh|advfirewall|firewall|delete|rule|name=Sopora desktop app' \
    'netsh|advfirewall|firewall|delete|rule|name=Sopora Server program'
check "the configuration in ProgramData is unchanged, byte for byte" \
    bash -c 'cd "$1" && sha256sum --quiet -c "$2"' _ "$data" "$work/data.sha256"
# The running server wrote its last two lines as it stopped; everything before them is as it was.
log_kept() {
    local size
    size=$(stat -c %s "$work/log.before")
    cmp -s -n "$size" "$work/log.before" "$data/Sopora Server.log" &&
        [ "$(tail -c "+$((size + 1))" "$data/Sopora Server.log" | wc -l)" = 2 ]
}
check "the log is kept byte for byte, with the server's two stop lines after it" log_kept
check "the user's settings are kept" reg_has_key "$settings_key"
# The stand-ins also answer the app's queries (network scripts, the Run key): only a power command counts.
no_power_command() {
    ! cat "$work/record.txt" "$system_record" 2>/dev/null |
        grep -qE '^(shutdown|powercfg)\||SetSuspendState|LockWorkStation'
}
check "no power program ran" no_power_command

if [ "$failures" -ne 0 ]; then
    echo "windows-installer-test: $failures check(s) failed"
    exit 1
fi
echo "windows-installer-test: all checks passed"
