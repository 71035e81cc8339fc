#!/usr/bin/env bash
# Builds the thread hand-off tests with ThreadSanitizer into build-tsan/ (or
# the folder given) and runs them. Qt is not built with ThreadSanitizer:
# tests/tsan.supp holds what is reported inside Qt and its libraries alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-tsan}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDAN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$dir" --target threads_test -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:print_suppressions=0:second_deadlock_stack=1"
"$dir/tests/threads_test"
