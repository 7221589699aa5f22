#!/usr/bin/env bash
# `make package-check`: holds the Debian package to the validators and runs both programs out of it.
#   - desktop-file-validate and appstreamcli on the desktop entry, the metainfo and the icons;
#   - lintian, where a tag that remains carries an override with its reason inside the package;
#   - systemd-analyze verify on the server's unit, its security exposure, which must stay low, and its system user;
#   - the package unpacked into a temporary root (dpkg -x): the desktop app started offscreen with --minimized
#     through its launcher, and the server through its own, each answering a status check on a free loopback port.
# Nothing is installed on this machine: every program the two might start is a recording stub first on PATH, and
# PROGRAMDATA, HOME and XDG_CONFIG_HOME point into the temporary folder.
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

# ---- Both programs out of the unpacked package ---------------------------------------------------------------------
stubs=$work/stubs
mkdir -p "$stubs"
for name in shutdown systemctl loginctl powershell powercfg reg schtasks pkexec; do
    printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s/stub-record"\n' "$work" > "$stubs/$name"
    chmod +x "$stubs/$name"
done

# A port in the ephemeral range that no socket of this machine uses right now.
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

# Waits up to 20 s for "SOPR:online" from a status check on 127.0.0.1:$1.
status_check() {
    local port=$1 reply
    for _ in $(seq 200); do
        if reply=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && printf 'SOPR:1.0:status' >&3 && cat <&3" \
            2>/dev/null) && [ "$reply" = "SOPR:online" ]; then
            echo "127.0.0.1:$port answered $reply"
            return 0
        fi
        sleep 0.1
    done
    echo "package-check: no status reply on 127.0.0.1:$port" >&2
    return 1
}

# A clean environment of its own for each program, under the temporary folder. Run in the background, the job
# becomes the program itself (exec), so the clean-up stops the program and not only a shell around it.
run_env() {
    local home=$1
    shift
    mkdir -p "$home/programdata" "$home/home" "$home/config"
    exec env -i PATH="$stubs:/usr/bin:/bin" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
        PROGRAMDATA="$home/programdata" HOME="$home/home" XDG_CONFIG_HOME="$home/config" "$@"
}

step "desktop app from the package, offscreen and minimized"
desktop_home=$work/desktop
desktop_port=$(free_port)
mkdir -p "$desktop_home/config/Sopora"
printf '[General]\nserver_port=%s\n' "$desktop_port" > "$desktop_home/config/Sopora/sopora_desktop.conf"
run_env "$desktop_home" "$root/usr/bin/sopora_desktop" --minimized > "$work/desktop.out" 2>&1 &
pids+=($!)
status_check "$desktop_port" || { cat "$work/desktop.out" >&2; exit 1; }

step "Sopora Server from the package"
server_home=$work/server
server_port=$(free_port)
mkdir -p "$server_home/programdata/Sopora"
printf '{"port":%s}\n' "$server_port" > "$server_home/programdata/Sopora/server_config.json"
run_env "$server_home" "$root/usr/bin/sopora-server" > "$work/server.out" 2>&1 &
pids+=($!)
status_check "$server_port" || { cat "$work/server.out" >&2; exit 1; }

if [ -s "$work/stub-record" ]; then
    echo "package-check: a program was started that should not have been:" >&2
    cat "$work/stub-record" >&2
    exit 1
fi

step "all checks passed for $(basename "$deb")"
