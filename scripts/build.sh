#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given), passing further
# arguments to CMake. With --programs after the folder, only the three
# programs are built (no tests, no benchmarks); without it, everything, also
# in a folder that was configured with --programs before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
parts=(-DVELDAN_TESTS=ON -DVELDAN_BENCH=ON)
if [ "${1:-}" = "--programs" ]; then
  parts=(-DVELDAN_TESTS=OFF -DVELDAN_BENCH=OFF)
  shift
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${parts[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
