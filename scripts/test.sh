#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, runs every test, then the same suite
# again built with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# thread hand-off tests built with ThreadSanitizer, then the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --test

echo "== format check"
bash "$root/scripts/format.sh" --check
. "$root/scripts/env.sh"

echo "== build and test"
bash "$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" "$root/build-asan" -DVELDAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"

echo "== thread hand-off tests with ThreadSanitizer"
bash "$root/scripts/tsan.sh" "$root/build-tsan"
bash "$root/scripts/fuzz.sh" "$root/build-fuzz"
