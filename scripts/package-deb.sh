#!/usr/bin/env bash
# `make package`: build-package/sopora_<version>_amd64.deb, a release build of both programs made with Debian's
# hardening flags and packed by CPack's Debian generator.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh package

# Dates inside the package (the changelog, file times) follow the last commit, so a checkout packs the same way
# every time.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

# The flags every Debian package is built with, all hardening included (stack protector, fortified functions,
# read-only relocations bound at start), handed over on every configure so they follow dpkg-buildflags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset package \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset package
rm -f build-package/sopora_*.deb
cpack --preset package
ls build-package/sopora_*_amd64.deb
