#!/usr/bin/env bash
# package.sh: builds the two Debian packages into dist/ with CPack: panelkit (the programs,
# manual pages, desktop entries, icons) and libpanelkit-dev (the toolkit's libraries,
# headers, CMake package and pkg-config files). Release build with Debian's hardening flags
# in build-package/, installed under /usr; dependencies from the binaries (dpkg-shlibdeps).
# scripts/package.sh    then: apt-get install ./dist/panelkit_*.deb
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/deps.sh
source "$repo/scripts/deps.sh"

InstallMissing cmake ninja-build g++ libsdl2-dev libpng-dev libicu-dev dpkg-dev file
build=$repo/build-package
# The distribution's flags with all hardening: stack protector, fortified calls, PIE, relro, now.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$repo" -B "$build" -G "$(CmakeGenerator)" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER=g++ -DPANELKIT_BUILD_TESTS=OFF -DPANELKIT_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack")
mkdir -p "$repo/dist"
rm -f "$repo"/dist/panelkit_*.deb "$repo"/dist/libpanelkit-dev_*.deb
mv "$build"/cpack/*.deb "$repo/dist/"
echo "Packages in $repo/dist:"
ls -1 "$repo"/dist/*.deb
