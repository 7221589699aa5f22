#!/usr/bin/env bash
# `make package-windows`, everything in build-windows-package/:
#   Sopora-Setup-<version>-windows-x64.exe   the installer of both programs (scripts/build-windows-installer.sh)
#   Sopora/                                   the deployable folder it installs, as a user gets it
#   Sopora-Server-<version>-windows-x64.zip   "Sopora Server.exe" alone, with a short README, to unpack anywhere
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
cp apps/server/packaging/README.txt "$staging/$name/README.txt"
# CMake writes the archive itself: no zip program needed.
(cd "$staging" && cmake -E tar cf "../$name.zip" --format=zip "$name")
rm -rf "$staging"

# Both programs with the Qt and runtime libraries they load: the folder the installer puts in Program Files.
cmake --preset windows-desktop >/dev/null
cmake --build --preset windows-desktop --target sopora_desktop sopora_server
rm -rf "$out/Sopora"
cmake --install build-windows-desktop --prefix "$out/Sopora"
./scripts/build-windows-installer.sh "$out/Sopora" "$version" "$out/Sopora-Setup-${version}-windows-x64.exe"

echo "package-windows: $out/Sopora-Setup-${version}-windows-x64.exe"
echo "package-windows: $out/$name.zip"
