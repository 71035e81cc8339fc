#!/usr/bin/env bash
# docs/slurm-world.sh as Slurm would run it, without Slurm: the variables a
# task of each kind of submission sees, and a stand-in veldan-tiles that
# prints the arguments it was given.
#   bash tests/slurm_world_test.sh docs/slurm-world.sh
set -uo pipefail
script=${1:?usage: slurm_world_test.sh SLURM-SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\necho "$@"\n' > "$work/veldan-tiles"
chmod +x "$work/veldan-tiles"
failures=0

# task ID COUNT MAX MIN, then the script's arguments; prints what it ran
# and, after a '|', its exit status.
task() {
  local id=$1 count=$2 max=$3 min=$4
  shift 4
  local out status
  out=$(env -u VELDAN_DRIVE -u VELDAN_REGION -u VELDAN_SHARDS VELDAN_TILES="$work/veldan-tiles" \
    SLURM_ARRAY_JOB_ID=77 SLURM_ARRAY_TASK_ID="$id" SLURM_ARRAY_TASK_COUNT="$count" \
    SLURM_ARRAY_TASK_MAX="$max" SLURM_ARRAY_TASK_MIN="$min" SLURM_CPUS_PER_TASK=16 \
    "${TASK_ENV[@]}" bash "$script" "$@" 2>"$work/stderr")
  status=$?
  echo "$out|$status"
}

expect() {  # what, got, wanted
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got '$2', wanted '$3'" >&2
    failures=$((failures + 1))
  fi
}

TASK_ENV=()
# The array as the script submits it (0-15), and throttled (0-15%4, which
# Slurm runs four at a time with the same variables): every task its shard
# of 16.
for k in 0 7 15; do
  expect "task $k of 0-15" "$(task "$k" 16 15 0 /drive)" \
    "--world --drive /drive --jobs 16 --shard $k/16|0"
done
# A single task resubmitted (sbatch --array=5): a one-task array, whose
# count is 1 and whose min and max are its own index, keeps its shard.
expect "resubmitted task 5" "$(task 5 1 5 5 /drive)" "--world --drive /drive --jobs 16 --shard 5/16|0"
expect "resubmitted task 0" "$(task 0 1 0 0 /drive)" "--world --drive /drive --jobs 16 --shard 0/16|0"
# Two tasks again (sbatch --array=3,12).
expect "resubmitted task 12 of two" "$(task 12 2 12 3 /drive)" "--world --drive /drive --jobs 16 --shard 12/16|0"
# A region and a shard count of its own, as arguments and through the
# environment, and its one-task resubmission.
expect "box, task 2" "$(task 2 4 3 0 /d -12/0/44/52 4)" "--region -12/0/44/52 --drive /d --jobs 16 --shard 2/4|0"
expect "box, task 3 again" "$(task 3 1 3 3 /d -12/0/44/52 4)" "--region -12/0/44/52 --drive /d --jobs 16 --shard 3/4|0"
TASK_ENV=(VELDAN_DRIVE=/e VELDAN_REGION=5/25/55/65 VELDAN_SHARDS=4)
expect "box from the environment" "$(task 1 1 1 1)" "--region 5/25/55/65 --drive /e --jobs 16 --shard 1/4|0"
TASK_ENV=()

# Refused before veldan-tiles runs: a task beyond the shards (an array of
# 0-31 for 16 shards), no drive, a bad shard count, no array at all.
expect "task 20 of 16 shards" "$(task 20 32 31 0 /drive)" "|2"
grep -q "task 20 of a build in 16 shards" "$work/stderr" || { echo "FAIL: no reason for task 20" >&2; failures=$((failures + 1)); }
expect "no drive" "$(task 0 16 15 0)" "|2"
expect "bad shard count" "$(task 0 16 15 0 /drive world 0)" "|2"
out=$(env -u SLURM_ARRAY_TASK_ID VELDAN_TILES="$work/veldan-tiles" bash "$script" /drive 2>/dev/null; echo "|$?")
expect "outside an array" "$out" "|2"

# The submission settings and the rerun advice as written in the script.
for line in '#SBATCH --array=0-15' '#SBATCH --open-mode=append' '#   sbatch --array=K docs/slurm-world.sh DRIVE [REGION [SHARDS]]'; do
  grep -qxF -- "$line" "$script" || { echo "FAIL: '$line' missing" >&2; failures=$((failures + 1)); }
done
# The default shard count is the array's length.
array_length=$(($(sed -n 's/^#SBATCH --array=0-\([0-9]*\)$/\1/p' "$script") + 1))
expect "default shards" "$(task 0 16 15 0 /drive | sed 's|.*--shard 0/\([0-9]*\).*|\1|')" "$array_length"

if [ "$failures" -gt 0 ]; then
  echo "slurm_world_test: $failures failed" >&2
  exit 1
fi
echo "slurm_world_test: all passed"
