#!/usr/bin/env bash
# `make package-check`: holds the Debian package to the validators and runs both programs out of it.
#   - desktop-file-validate and appstreamcli on the desktop entry, the metainfo and the icons;
#   - lintian, where a tag that remains carries an override with its reason inside the package;
#   - systemd-analyze verify on the server's unit, its security exposure, which must stay low, its system user and
#     its shared data folder;
#   - the maintainer scripts: removing the package keeps the server's data folder, purging drops it;
#   - the package unpacked into a temporary root (dpkg -x): the desktop app started offscreen with --minimized
#     through its launcher, and the server through its own, each answering a status check on a free loopback port.
# Nothing is installed on this machine: every program the two might start is a recording stub on a PATH that holds
# nothing else (the tests' one list), each call is checked, and PROGRAMDATA, HOME and XDG_CONFIG_HOME point into
# the temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-package}
./scripts/install-deps.sh package

debs=("$build_dir"/sopora_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "package-check: no package in $build_dir; run make package" >&2; exit 1; }
deb=${debs[0]}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\npackage-check: %s\n' "$*"; }

root=$work/root
dpkg -x "$deb" "$root"

step "desktop entry"
desktop-file-validate "$root"/usr/share/applications/*.desktop

step "AppStream metainfo, desktop entry and icons"
appstreamcli validate --no-net --explain "$root"/usr/share/metainfo/*.metainfo.xml
appstreamcli validate-tree --no-net "$root"

step "lintian"
lintian --fail-on error,warning --display-info "$deb"

step "systemd unit"
unit=$root/lib/systemd/system/sopora-server.service
# Verified as installed, except that ExecStart points into the unpacked package (verify wants the program to
# exist) and the manual page named by Documentation= is looked up there rather than with man(1).
mkdir -p "$work/unit"
sed "s|^ExecStart=\"/usr/|ExecStart=\"$root/usr/|" "$unit" > "$work/unit/sopora-server.service"
grep -q "^ExecStart=\"$root/usr/lib/sopora/Sopora Server\"$" "$work/unit/sopora-server.service"
systemd-analyze verify --man=no "$work/unit/sopora-server.service"
test -f "$root/usr/share/man/man1/sopora-server.1.gz"
# Exposure on systemd's scale of 0 to 100 (printed as 0.0 to 10.0); a plain unit rates 96.
systemd-analyze security --offline=true --threshold=20 "$unit" | tail -n 1

step "system user"
# Created inside the unpacked root only, as postinst would on the machine.
mkdir -p "$root/etc"
systemd-sysusers --root="$root" "$root/usr/lib/sysusers.d/sopora.conf"
grep -E '^_sopora:x:[0-9]+:[0-9]+:Sopora Server:/var/lib/sopora:' "$root/etc/passwd"

step "shared data folder"
# Made inside the unpacked root as postinst makes it: owned by the system user and its group, set-group-ID, and
# with the mode the unit gives its state folder, so neither changes what the other made.
systemd-tmpfiles --root="$root" --create sopora.conf
ids=$(awk -F: '$1 == "_sopora" { print $3 " " $4 }' "$root/etc/passwd")
state_mode=$(sed -n 's/^StateDirectoryMode=//p' "$unit")
for folder in "$root/var/lib/sopora" "$root/var/lib/sopora/Sopora"; do
    actual=$(stat -c '%a %u %g' "$folder")
    [ "$actual" = "$state_mode $ids" ] ||
        { echo "package-check: $folder is '$actual', expected '$state_mode $ids'" >&2; exit 1; }
done
echo "/var/lib/sopora/Sopora: mode $state_mode, owner and group _sopora"

# ---- Nothing the package starts reaches this machine -------------------------------------------------------------------
# A recording stub for every program on the tests' one list (testing/fenced_programs.txt), and for the helpers the
# maintainer scripts call; a PATH of these stubs and of the few tools named below, never /usr/bin or /bin.
stubs=$work/stubs
tools=$work/tools
record=$work/stub-record
mkdir -p "$stubs" "$tools"
for name in $(sed -e 's/#.*//' testing/fenced_programs.txt) deb-systemd-helper deb-systemd-invoke; do
    printf '#!/bin/sh\nline="${0##*/}"\nfor a in "$@"; do line="$line|$a"; done\nprintf "%%s\\n" "$line" >> "%s"\n' \
        "$record" >"$stubs/$name"
    chmod +x "$stubs/$name"
done
# `link_tools NAME...`: links the named programs, as installed, into the tools folder.
link_tools() {
    local name
    for name in "$@"; do
        ln -sf "$(command -v "$name")" "$tools/$name"
    done
}
link_tools rm
fenced_path=$stubs:$tools

# Records what a step started and clears the record; the step's expected calls, one "name|argument..." a line.
expect_calls() {
    local expected=$1 actual=""
    [ -f "$record" ] && actual=$(cat "$record")
    rm -f "$record"
    if [ "$actual" != "$expected" ]; then
        echo "package-check: expected these programs to be started:" >&2
        printf '%s\n' "${expected:-(none)}" >&2
        echo "package-check: but these were:" >&2
        printf '%s\n' "${actual:-(none)}" >&2
        exit 1
    fi
}

step "removing the package keeps the server's data; purging drops it"
# The maintainer scripts as dpkg runs them, in a mount namespace of their own where /var/lib and /run are empty
# temporary file systems: the machine's folders are never seen, and /run/systemd/system exists so that the
# systemd branches run (against the stubs).
dpkg-deb -e "$deb" "$work/control"
unshare --mount --propagation private env -i PATH="$fenced_path" /bin/sh -c '
    set -e
    control=$1
    /bin/mount -t tmpfs tmpfs /var/lib
    /bin/mount -t tmpfs tmpfs /run
    /bin/mkdir -p /run/systemd/system /var/lib/sopora/Sopora
    echo "{\"port\":8081}" >/var/lib/sopora/Sopora/server_config.json
    "$control/prerm" remove
    "$control/postrm" remove
    [ -f /var/lib/sopora/Sopora/server_config.json ] || { echo "remove dropped the data" >&2; exit 1; }
    echo "after remove: /var/lib/sopora/Sopora/server_config.json is kept"
    "$control/postrm" purge
    [ ! -e /var/lib/sopora ] || { echo "purge kept /var/lib/sopora" >&2; exit 1; }
    echo "after purge: /var/lib/sopora is gone"
' sh "$work/control"
expect_calls "deb-systemd-invoke|stop|sopora-server.service
systemctl|--system|daemon-reload
systemctl|--system|daemon-reload
deb-systemd-helper|purge|sopora-server.service"

# A loopback port for a program that must listen on a port of its own: one that no socket of this machine uses
# right now. The caller retries with another when the program still finds it taken.
free_port() {
    local low high port hex
    read -r low high < /proc/sys/net/ipv4/ip_local_port_range
    for _ in $(seq 100); do
        port=$((low + RANDOM % (high - low + 1)))
        hex=$(printf ':%04X ' "$port")
        if ! cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk '{print $2, $3}' | grep -q "$hex"; then
            echo "$port"
            return 0
        fi
    done
    echo "package-check: no free port found" >&2
    return 1
}

# Waits up to 20 s for "SOPR:online" from a status check on 127.0.0.1:$1, or until process $2 has ended.
status_check() {
    local port=$1 pid=$2 reply
    for _ in $(seq 200); do
        if reply=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && printf 'SOPR:1.0:status' >&3 && cat <&3" \
            2>/dev/null) && [ "$reply" = "SOPR:online" ]; then
            echo "127.0.0.1:$port answered $reply"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    echo "package-check: no status reply on 127.0.0.1:$port" >&2
    return 1
}

# A clean environment of its own for each program, under the temporary folder, fenced as the tests' programs are:
# the PATH of stubs, servers on loopback, the update check on a loopback address nobody serves, D-Bus addresses that
# lead nowhere. Run in the background, the job becomes the program itself (exec), so the clean-up stops the program
# and not only a shell around it.
run_env() {
    local home=$1
    shift
    mkdir -p "$home/programdata" "$home/home" "$home/config" "$home/runtime"
    chmod 700 "$home/runtime"
    exec env -i PATH="$fenced_path" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
        PROGRAMDATA="$home/programdata" HOME="$home/home" XDG_CONFIG_HOME="$home/config" \
        XDG_RUNTIME_DIR="$home/runtime" SOPORA_LISTEN_ADDRESS=127.0.0.1 SOPORA_WEB_SITE=http://127.0.0.1:1 \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" "$@"
}

# `start_serving NAME WRITE_PORT PROGRAM...`: starts the program with a free port written by WRITE_PORT (a function
# given the home folder and the port) and waits for its status reply. A server that finds its port taken by another
# program in the meantime ends without answering, and is retried on another port; one that keeps running without
# answering fails the check.
start_serving() {
    local name=$1 write_port=$2 home port pid
    shift 2
    for attempt in 1 2 3; do
        home=$work/$name-$attempt
        port=$(free_port)
        "$write_port" "$home" "$port"
        run_env "$home" "$@" >"$work/$name.out" 2>&1 &
        pid=$!
        pids+=("$pid")
        if status_check "$port" "$pid"; then
            return 0
        fi
        if kill -0 "$pid" 2>/dev/null; then
            break  # running but not answering: not a port clash
        fi
        echo "package-check: $name ended without answering on port $port (attempt $attempt)" >&2
    done
    cat "$work/$name.out" >&2
    exit 1
}

desktop_port() {
    mkdir -p "$1/config/Sopora"
    printf '[General]\nserver_port=%s\n' "$2" >"$1/config/Sopora/sopora_desktop.conf"
}
server_port() {
    mkdir -p "$1/programdata/Sopora"
    printf '{"port":%s}\n' "$2" >"$1/programdata/Sopora/server_config.json"
}

step "desktop app from the package, offscreen and minimized"
start_serving desktop desktop_port "$root/usr/bin/sopora_desktop" --minimized

step "Sopora Server from the package"
start_serving server server_port "$root/usr/bin/sopora-server"

expect_calls ""

step "all checks passed for $(basename "$deb")"
