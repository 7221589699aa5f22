#!/usr/bin/env bash
# `make package-windows`, everything in build-windows-package/:
#   Sopora-Setup-<version>-windows-x64.exe   the installer of both programs (scripts/build-windows-installer.sh)
#   Sopora/                                   the deployable folder it installs, as a user gets it
#   Sopora-Server-<version>-windows-x64.zip   "Sopora Server.exe" alone, with a short README, to unpack anywhere
# Given a certificate (SOPORA_SIGN_PFX and its password, see scripts/sign-windows.sh), every program and library,
# the uninstaller and the installer are signed with Authenticode; without one, nothing is signed.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh windows windows-package

out=build-windows-package
mkdir -p "$out"
# Only this version's files: the installer check takes the one installer it finds here.
rm -f "$out"/Sopora-Setup-*-windows-x64.exe "$out"/Sopora-Server-*-windows-x64.zip

# The server on its own: statically linked, nothing to install.
cmake --preset windows-server >/dev/null
cmake --build --preset windows-server --target sopora_server
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
name="Sopora-Server-${version}-windows-x64"
staging="$out/zip"
rm -rf "$staging"
mkdir -p "$staging/$name"
cp "build-windows/bin/Sopora Server.exe" "$staging/$name/"
signing=${SOPORA_SIGN_PFX:+yes}
[ -z "$signing" ] || ./scripts/sign-windows.sh "$staging/$name/Sopora Server.exe"
cp apps/server/packaging/README.txt "$staging/$name/README.txt"
# CMake writes the archive itself: no zip program needed.
(cd "$staging" && cmake -E tar cf "../$name.zip" --format=zip "$name")
rm -rf "$staging"

# Both programs with the Qt and runtime libraries they load: the folder the installer puts in Program Files.
cmake --preset windows-desktop >/dev/null
cmake --build --preset windows-desktop --target sopora_desktop sopora_server
rm -rf "$out/Sopora"
cmake --install build-windows-desktop --prefix "$out/Sopora"
if [ -n "$signing" ]; then
    mapfile -d '' programs < <(find "$out/Sopora" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    ./scripts/sign-windows.sh "${programs[@]}"
fi
./scripts/build-windows-installer.sh "$out/Sopora" "$version" "$out/Sopora-Setup-${version}-windows-x64.exe"

echo "package-windows: $out/Sopora-Setup-${version}-windows-x64.exe"
echo "package-windows: $out/$name.zip"
if [ -n "$signing" ]; then
    echo "package-windows: signed with $SOPORA_SIGN_PFX${SOPORA_SIGN_TIMESTAMP_URL:+, time-stamped by $SOPORA_SIGN_TIMESTAMP_URL}"
else
    echo "package-windows: not signed (no SOPORA_SIGN_PFX)"
fi
