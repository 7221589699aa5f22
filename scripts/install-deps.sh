#!/usr/bin/env bash
# Installs the Debian packages Sopora needs to build, test and run, and only those that are missing.
# Safe to run any number of times; returns at once when everything is present.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build make pkg-config
    # standalone server
    libasio-dev nlohmann-json3-dev
    # the wake-readiness check both programs link: ethtool's wake-on-LAN state over generic netlink
    libmnl-dev
    # desktop application
    qt6-base-dev qt6-svg-dev qcoro-qt6-dev libgl-dev
    # the desktop's MQTT link: its client library with the OpenSSL it builds its TLS context on, and the keychain
    libmosquitto-dev libssl-dev qtkeychain-qt6-dev
    # tests; the MQTT link's are run against a real broker, pressed with its command-line client, with
    # certificates made by the openssl command
    libgtest-dev libgmock-dev mosquitto mosquitto-clients openssl
    # fonts: icons are drawn from the Material Icons font, log lines carry emoji, languages need their scripts
    # (the language chooser shows 中文, which needs the CJK font)
    fonts-material-design-icons-iconfont fonts-noto-color-emoji fonts-noto-core fonts-noto-cjk
)

# Extra groups, asked for by name: `install-deps.sh windows` adds the cross-compiler and Wine.
for group in "$@"; do
    case "$group" in
        # The posix-threads cross-compiler alone (its win32 twin would shadow it); `wine` brings the launcher
        # scripts, `wine64` the loader: a 64-bit prefix needs neither wine32 nor the i386 architecture. Qt's
        # host tools (moc, rcc, uic) for the Qt for Windows; a virtual display and xdotool for the desktop's windows.
        windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 qt6-base-dev-tools xvfb xauth xdotool) ;;
        display) packages+=(xvfb xauth) ;;
        # `make package-windows`: the Windows installer is made with makensis and signed with osslsigncode (given a
        # certificate); its check watches processes with pgrep.
        windows-package) packages+=(nsis osslsigncode procps) ;;
        # `make windows-screenshots`: ImageMagick's import captures the window from the virtual display.
        screenshots) packages+=(imagemagick) ;;
        # `make test`: the desktop's run in a real notification area, on a virtual display with an XEmbed tray host.
        tray) packages+=(xvfb xauth trayer xdotool) ;;
        # `make test`: the wake check's NetworkManager calls and the power events from logind, against mocks on a
        # private bus of the test's own.
        dbus) packages+=(dbus-daemon python3-dbusmock) ;;
        # `make package` and `make package-check`: icon rendering, the Debian tools and the validators.
        package) packages+=(librsvg2-bin dpkg-dev fakeroot lintian desktop-file-utils appstream systemd) ;;
        # libFuzzer comes with clang's runtime libraries; the product itself stays built with g++.
        fuzz) packages+=(clang libclang-rt-dev) ;;
        # `make format` and `make format-check`: Debian's clang-format, the one the tree is formatted with.
        contributor) packages+=(clang-format) ;;
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}"
