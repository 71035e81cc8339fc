#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, runs every test, then the same suite
# again built with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# thread hand-off tests built with ThreadSanitizer, then the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

echo "== format check"
bash "$root/scripts/format.sh" --check
export QT_QPA_PLATFORM=offscreen

echo "== build and test"
bash "$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" "$root/build-asan" -DVELDAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# Leaks of Qt's and fontconfig's process-wide caches are not ours.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"

echo "== thread hand-off tests with ThreadSanitizer"
bash "$root/scripts/tsan.sh" "$root/build-tsan"
bash "$root/scripts/fuzz.sh" "$root/build-fuzz"
