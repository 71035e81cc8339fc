#!/usr/bin/env bash
# Runs the whole suite again and again with every CPU busy, as a loaded CI
# machine would run it: a test that waits for a time instead of an event
# fails here. One busy loop per usable CPU (`nproc`, so that under
# `taskset -c 0,1` the loops share the suite's two CPUs), then
# `ctest -j$(nproc) --repeat until-fail:N` on a build made before.
#
#   bash scripts/suite-under-load.sh [BUILD_DIR] [PASSES]   # build/ and 5 by default
#   taskset -c 0,1 bash scripts/suite-under-load.sh build 5  # as a 2-core machine
#
# LOOPS_PER_CPU (default 1) makes the load heavier. Further arguments after
# PASSES go to ctest (for example -R Stop). The exit status is ctest's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
passes=${2:-5}
shift $(($# < 2 ? $# : 2))
[ -f "$dir/CTestTestfile.cmake" ] || {
  echo "suite-under-load.sh: $dir holds no tests; build first (bash scripts/build.sh $dir)" >&2
  exit 2
}
. "$root/scripts/env.sh"

cpus=$(nproc)
loops=$((cpus * ${LOOPS_PER_CPU:-1}))
busy=()
stop_busy() {
  # Only the loops started here, each by its own id.
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_busy EXIT
for _ in $(seq "$loops"); do
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
# Let the loops take the CPUs before the first test starts.
sleep 5
echo "== $loops busy loops on $cpus CPUs; load before the suite:$(uptime | sed 's/.*load average//')"
start=$(date +%s)
status=0
ctest --test-dir "$dir" -j"$cpus" --repeat until-fail:"$passes" --output-on-failure "$@" || status=$?
echo "== ctest -j$cpus --repeat until-fail:$passes: status $status in $(($(date +%s) - start)) s;" \
  "load after:$(uptime | sed 's/.*load average//')"
exit "$status"
