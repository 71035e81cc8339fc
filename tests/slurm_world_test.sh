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
# and, after a '|', its exit status. CPUS is --cpus-per-task (16: raised on
# the sbatch line), TILES_ENV how veldan-tiles is found.
CPUS=16
TILES_ENV=(VELDAN_TILES="$work/veldan-tiles")
task() {
  local id=$1 count=$2 max=$3 min=$4
  shift 4
  local out status
  out=$(env -u VELDAN_DRIVE -u VELDAN_REGION -u VELDAN_SHARDS -u VELDAN_TILES -u SLURM_SUBMIT_DIR "${TILES_ENV[@]}" \
    SLURM_ARRAY_JOB_ID=77 SLURM_ARRAY_TASK_ID="$id" SLURM_ARRAY_TASK_COUNT="$count" \
    SLURM_ARRAY_TASK_MAX="$max" SLURM_ARRAY_TASK_MIN="$min" SLURM_CPUS_PER_TASK="$CPUS" \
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

# The script as written, on a small node: 2 CPUs and 2 GB, as slurmctld
# would judge its requests (a request beyond the node pends for ever,
# Reason=PartitionConfig), then its task with the CPUs it asked for.
sbatch_value() { sed -n "s/^#SBATCH --$1=\(.*\)$/\1/p" "$script"; }
megabytes() {  # Slurm's memory units, M by default
  local v=$1
  case "$v" in
    *[Kk]) echo $((${v%?} / 1024)) ;;
    *[Mm]) echo "${v%?}" ;;
    *[Gg]) echo $((${v%?} * 1024)) ;;
    *[Tt]) echo $((${v%?} * 1024 * 1024)) ;;
    *) echo "$v" ;;
  esac
}
minutes() {  # [days-]hours:minutes:seconds, minutes, or minutes:seconds
  local v=$1 days=0
  if [[ "$v" == *-* ]]; then days=${v%%-*}; v=${v#*-}; fi
  IFS=: read -r a b c <<<"$v"
  if [ -n "$c" ]; then echo $((days * 1440 + 10#$a * 60 + 10#$b)); elif [ -n "$b" ]; then echo $((days * 1440 + 10#$a)); else echo $((days * 1440 + 10#$a)); fi
}
node_cpus=2 node_megabytes=2048
cpus=$(sbatch_value cpus-per-task)
mem=$(sbatch_value mem)
limit=$(sbatch_value time)
signal=$(sbatch_value signal)
[ -n "$cpus" ] && [ "$cpus" -le "$node_cpus" ] || { echo "FAIL: --cpus-per-task=$cpus does not fit $node_cpus CPUs" >&2; failures=$((failures + 1)); }
[ -n "$mem" ] && [ "$(megabytes "$mem")" -le "$node_megabytes" ] || { echo "FAIL: --mem=$mem does not fit $node_megabytes MB" >&2; failures=$((failures + 1)); }
# SIGTERM to the batch shell (veldan-tiles, exec'd) early enough that it ends
# before the limit: Slurm may send it up to a minute early, and the build
# needs a second or two to end its GMT children.
if [[ "$signal" =~ ^B:(TERM|SIGTERM|15)@([0-9]+)$ ]]; then
  margin=${BASH_REMATCH[2]}
  [ "$margin" -ge 60 ] || { echo "FAIL: --signal margin $margin s leaves too little time" >&2; failures=$((failures + 1)); }
  [ -n "$limit" ] && [ $((margin * 10)) -le $(($(minutes "$limit") * 60)) ] ||
    { echo "FAIL: --signal margin $margin s against --time=$limit" >&2; failures=$((failures + 1)); }
else
  echo "FAIL: no --signal=B:TERM@SECONDS (got '$signal'): a task still running at its limit shows TIMEOUT" >&2
  failures=$((failures + 1))
fi
CPUS=$cpus
expect "as written, on $node_cpus CPUs" "$(task 3 16 15 0 /drive)" "--world --drive /drive --jobs $cpus --shard 3/16|0"
CPUS=16

# veldan-tiles found without VELDAN_TILES: on PATH (the package), else in
# build/ of the folder sbatch ran in (a source build), else refused with a
# message that names the ways, before anything runs.
mkdir -p "$work/bin" "$work/tree/build" "$work/empty"
cp "$work/veldan-tiles" "$work/bin/veldan-tiles"
printf '#!/bin/sh\necho "build $*"\n' >"$work/tree/build/veldan-tiles"
chmod +x "$work/bin/veldan-tiles" "$work/tree/build/veldan-tiles"
TILES_ENV=(PATH="$work/bin:/usr/bin:/bin" SLURM_SUBMIT_DIR="$work/tree")
expect "on PATH first" "$(task 1 16 15 0 /drive)" "--world --drive /drive --jobs 16 --shard 1/16|0"
TILES_ENV=(PATH="/usr/bin:/bin" SLURM_SUBMIT_DIR="$work/tree")
expect "a source build where sbatch ran" "$(task 1 16 15 0 /drive)" "build --world --drive /drive --jobs 16 --shard 1/16|0"
TILES_ENV=(PATH="/usr/bin:/bin" SLURM_SUBMIT_DIR="$work/empty")
expect "nowhere" "$(task 1 16 15 0 /drive)" "|2"
grep -q "VELDAN_TILES=" "$work/stderr" || { echo "FAIL: no word of VELDAN_TILES when veldan-tiles is nowhere" >&2; failures=$((failures + 1)); }
TILES_ENV=(PATH="$work/bin:/usr/bin:/bin" VELDAN_TILES="$work/empty/veldan-tiles")
expect "VELDAN_TILES naming nothing" "$(task 1 16 15 0 /drive)" "|2"
TILES_ENV=(VELDAN_TILES="$work/veldan-tiles")

# The signal Slurm sends before the limit reaches veldan-tiles itself (the
# script execs it), whose exit status is the task's.
# (A script that ran it as a child would die of the signal and leave it
# running: the stand-in is then ended by its process id, left in ready.)
printf '#!/bin/bash\ntrap "echo stopping >%s; exit 130" TERM\necho $$ >%s.new && mv %s.new %s\nwhile :; do sleep 0.1; done\n' \
  "$work/stopped" "$work/ready" "$work/ready" "$work/ready" >"$work/slow-tiles"
chmod +x "$work/slow-tiles"
env VELDAN_TILES="$work/slow-tiles" SLURM_ARRAY_TASK_ID=0 bash "$script" /drive 2>/dev/null &
batch=$!
for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.05; done
kill -TERM "$batch"
for _ in $(seq 200); do kill -0 "$batch" 2>/dev/null || break; sleep 0.05; done
stand_in=$(cat "$work/ready" 2>/dev/null)
if kill -0 "$batch" 2>/dev/null || { [ -n "$stand_in" ] && kill -0 "$stand_in" 2>/dev/null; }; then
  echo "FAIL: veldan-tiles goes on after the task's SIGTERM: it did not get it" >&2
  failures=$((failures + 1))
  [ -n "$stand_in" ] && kill -KILL "$stand_in" 2>/dev/null
fi
wait "$batch"
expect "status after SIGTERM" "$?" "130"
expect "SIGTERM taken by veldan-tiles" "$(cat "$work/stopped" 2>/dev/null)" "stopping"

if [ "$failures" -gt 0 ]; then
  echo "slurm_world_test: $failures failed" >&2
  exit 1
fi
echo "slurm_world_test: all passed"
