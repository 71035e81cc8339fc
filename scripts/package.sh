#!/usr/bin/env bash
# Builds the three programs (no tests, no benchmarks) into build-package/ (or
# the folder given) and from the install rules the Debian package, which
# cpack leaves in that folder as veldan_<version>_<arch>.deb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
bash "$root/scripts/install-deps.sh" --run
bash "$root/scripts/build.sh" "$dir" --programs -DCMAKE_BUILD_TYPE=Release
cd "$dir"
cpack -G DEB
