#!/usr/bin/env bash
# Builds the thread hand-off tests with ThreadSanitizer into build-tsan/ (or
# the folder given) and runs them. Qt is not built with ThreadSanitizer:
# tests/tsan.supp says what of Qt and its libraries is ignored.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-tsan}
# Tests are listed when ctest runs, which this build never does, so that the
# build itself never starts an instrumented binary.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDAN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$dir" --target threads_test -j"$(nproc)"

. "$root/scripts/env.sh"
# GCC 12's ThreadSanitizer finds no room for its shadow memory when the
# kernel randomises more than 28 bits of addresses; run without that then.
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" "$dir/tests/threads_test"
