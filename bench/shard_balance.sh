#!/usr/bin/env bash
# How equally the shards of one build take the work: N shards of a box
# started at once into a fresh drive, each with --jobs J, as a job array's
# tasks would run; for each shard its CPU seconds (user + system, with the
# GMT processes it ran, from /usr/bin/time) and its wall time, and max/mean
# of the CPU seconds. Every shard must exit 0 and the drive must then pass
# --check, or the run is refused.
#   bash bench/shard_balance.sh [--tiles PROGRAM] [--shards N] [--jobs J] [--runs R] BOX...
#   bash bench/shard_balance.sh -12/-6/42/46 8/14/54/58 -12/0/44/52
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tiles=$root/build/veldan-tiles
shards=4
jobs=2
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --tiles) tiles=$2; shift 2 ;;
    --shards) shards=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: shard_balance.sh [--tiles PROGRAM] [--shards N] [--jobs J] [--runs R] BOX..." >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "shard_balance: needs /usr/bin/time (package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "box run cpu_s_per_shard wall_s_per_shard max/mean_cpu"
for box in "$@"; do
  for run in $(seq "$runs"); do
    drive=$work/drive-$run
    rm -rf "$drive"
    pids=()
    for k in $(seq 0 $((shards - 1))); do
      /usr/bin/time -f "%U %S %e" -o "$work/time-$k" "$tiles" --region "$box" --drive "$drive" --jobs "$jobs" \
        --shard "$k/$shards" 2>"$work/log-$k" &
      pids+=($!)
    done
    for k in "${!pids[@]}"; do
      if ! wait "${pids[$k]}"; then
        echo "shard_balance: shard $k/$shards of $box failed:" >&2
        cat "$work/log-$k" >&2
        exit 1
      fi
    done
    if ! "$tiles" --region "$box" --drive "$drive" --check; then
      echo "shard_balance: $box is not complete after its shards" >&2
      exit 1
    fi
    cpu=() wall=()
    for k in $(seq 0 $((shards - 1))); do
      read -r user system elapsed <"$work/time-$k"
      cpu+=("$(echo "$user + $system" | bc)")
      wall+=("$elapsed")
    done
    ratio=$(printf '%s\n' "${cpu[@]}" | awk '{s += $1; if ($1 > m) m = $1} END {printf "%.3f", m / (s / NR)}')
    echo "$box $run ${cpu[*]// /} ${wall[*]// /} $ratio" | awk -v n="$shards" '{
      printf "%s %s", $1, $2; c = ""; w = "";
      for (i = 3; i < 3 + n; ++i) c = c (c == "" ? "" : ",") $i;
      for (i = 3 + n; i < 3 + 2 * n; ++i) w = w (w == "" ? "" : ",") $i;
      printf " %s %s %s\n", c, w, $NF }'
  done
done
