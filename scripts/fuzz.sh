#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, ASan and UBSan into
# build-fuzz/ (or the folder given) and runs each for a bounded time
# (VELDAN_FUZZ_SECONDS, 30 by default) on a copy of its seed corpus in a
# temporary folder, so the repository is not changed. A crash, a sanitizer
# report, an input that takes over a second or a broken invariant fails the
# run; the inputs that showed it are kept in <build>/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${VELDAN_FUZZ_SECONDS:-30}
targets=(tile_lookup_fuzz input_dialog_fuzz position_text_fuzz drive_file_fuzz graticule_fuzz coordinates_fuzz class_map_fuzz)

echo "== fuzz targets with libFuzzer, ASan and UBSan"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the targets write (tiles, DRIVE.DAT) goes into the temporary folder.
export TMPDIR=$work
. "$root/scripts/env.sh"

failed=()
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  artifacts=$work/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  echo "== fuzz $target for ${seconds} s"
  status=0
  "$build/$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$work/$target.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|DONE' \
    "$work/$target.log" | sed 's/^/   /' || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    tail -n 60 "$work/$target.log"
    mkdir -p "$build/artifacts/$target"
    cp "$artifacts/"* "$build/artifacts/$target/" 2>/dev/null || true
    echo "!! $target failed (status $status); inputs in $build/artifacts/$target/"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]}"
  exit 1
fi

echo "fuzz: ${#targets[@]} passed, 0 failed"
