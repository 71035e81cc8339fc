#!/usr/bin/env bash
# Builds the three programs (no tests, no benchmarks) into build-package/ (or
# the folder given) for the prefix /usr, with Debian's hardening flags
# (dpkg-buildflags), and from the install rules the two Debian packages, which
# cpack leaves in that folder: veldan-tiles_<version>_<arch>.deb (the tile
# builder, without a display stack) and veldan_<version>_<arch>.deb (the
# viewer and veldan-render, depending on the first). Then lintian on both,
# when lintian is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
bash "$root/scripts/install-deps.sh" --run
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake takes no CPPFLAGS: _FORTIFY_SOURCE goes with the compiler's flags.
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
bash "$root/scripts/build.sh" "$dir" --programs -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_STRIP="$root/scripts/deb-strip.sh"
cd "$dir"
rm -f veldan_*.deb veldan-tiles_*.deb
cpack -G DEB
if command -v lintian >/dev/null; then
  lintian --info --display-info veldan-tiles_*.deb veldan_*.deb
fi
