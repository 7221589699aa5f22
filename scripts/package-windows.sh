#!/usr/bin/env bash
# `make package-windows`: build-windows/Sopora-Server-<version>-windows-x64.zip with "Sopora Server.exe" and
# a short README, ready to unpack anywhere on a Windows PC.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh windows

cmake --preset windows-server >/dev/null
cmake --build --preset windows-server --target sopora_server

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
name="Sopora-Server-${version}-windows-x64"
staging=build-windows/package
rm -rf "$staging" "build-windows/$name.zip"
mkdir -p "$staging/$name"
cp "build-windows/bin/Sopora Server.exe" "$staging/$name/"
cp apps/server/packaging/README.txt "$staging/$name/README.txt"
# CMake writes the archive itself: no zip program needed.
(cd "$staging" && cmake -E tar cf "../$name.zip" --format=zip "$name")
rm -rf "$staging"
echo "package-windows: build-windows/$name.zip"
