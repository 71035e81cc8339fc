#!/bin/bash
# The world's tiles (or a region's) as a Slurm job array: every task builds
# one shard into the same drive folder on a filesystem all nodes mount (NFS,
# CephFS, Lustre). Tasks are numbered from 0, as veldan-tiles counts shards.
#
#   sbatch docs/slurm-world.sh DRIVE [REGION [SHARDS]]
#   sbatch docs/slurm-world.sh /shared/veldan-drive                  # the world, 16 shards
#   sbatch --array=0-3 docs/slurm-world.sh /shared/d -12/0/44/52 4   # a small box first
#   sbatch --cpus-per-task=16 --mem=2G docs/slurm-world.sh /shared/veldan-drive   # bigger nodes
#
# or the same through the environment: VELDAN_DRIVE, VELDAN_REGION (world or
# W/E/S/N, default world), VELDAN_SHARDS (default 16, as --array=0-15 below).
# The shard count is never taken from the array, so a task resubmitted on its
# own keeps its part. A task that failed or was stopped is run again with
# its index and the same arguments; it builds only its missing tiles:
#
#   sbatch --array=K docs/slurm-world.sh DRIVE [REGION [SHARDS]]
#
# Its log goes on in the same file. At the end, one check of the whole:
#
#   veldan-tiles --world --drive DRIVE --check          # or --region REGION
#
# veldan-tiles is the one on PATH (the package), else build/veldan-tiles of
# the folder sbatch was run in (a source build, submitted from its tree);
# VELDAN_TILES=/path/to/veldan-tiles names another.
#
# Sized for a small node: a task used at most 170 MB with 2 jobs (the
# survey of the world 130 MB, then two GMT runs at a time; the RSS of its
# processes summed, as sacct's MaxRSS counts it), and --jobs follows
# --cpus-per-task. The world in 16 shards is about 12 core-hours: about 25
# minutes a task on 2 CPUs. Raise both on the sbatch line, as above (about
# 60 MB a job: 1.0 GB summed at 16 jobs). 120 to 180 s before the time limit
# Slurm sends SIGTERM (--signal), so that veldan-tiles ends its GMT children,
# keeps every whole tile and exits 130 before the limit: sacct then shows
# FAILED 130:0 for a task to run again, and COMPLETED only for a task whose
# shard is complete, never TIMEOUT for a task that built everything.
#
#SBATCH --job-name=veldan-world
#SBATCH --array=0-15
#SBATCH --cpus-per-task=2
#SBATCH --mem=1G
#SBATCH --time=01:00:00
#SBATCH --signal=B:TERM@120
#SBATCH --output=%x-%a.log
#SBATCH --open-mode=append
set -euo pipefail

usage="usage: sbatch [--array=K] docs/slurm-world.sh DRIVE [REGION [SHARDS]]"
drive=${1:-${VELDAN_DRIVE:-}}
region=${2:-${VELDAN_REGION:-world}}
shards=${3:-${VELDAN_SHARDS:-16}}

if [ -z "$drive" ]; then
  echo "slurm-world: no drive folder; $usage" >&2
  exit 2
fi
if ! [[ "$shards" =~ ^[1-9][0-9]*$ ]]; then
  echo "slurm-world: SHARDS must be a whole number from 1, not '$shards'" >&2
  exit 2
fi
task=${SLURM_ARRAY_TASK_ID:-}
if [ -z "$task" ]; then
  echo "slurm-world: not a task of a job array; $usage" >&2
  exit 2
fi
if [ "$task" -ge "$shards" ]; then
  echo "slurm-world: task $task of a build in $shards shards: the array runs from 0 to $((shards - 1))" >&2
  exit 2
fi
# Slurm runs a copy of this script from its spool folder, so the source
# tree is found from where sbatch ran, not from the script's own path.
tiles=${VELDAN_TILES:-}
if [ -z "$tiles" ]; then
  if command -v veldan-tiles >/dev/null; then
    tiles=$(command -v veldan-tiles)
  elif [ -n "${SLURM_SUBMIT_DIR:-}" ] && [ -x "$SLURM_SUBMIT_DIR/build/veldan-tiles" ]; then
    tiles=$SLURM_SUBMIT_DIR/build/veldan-tiles
  fi
fi
if [ -z "$tiles" ] || ! [ -x "$tiles" ]; then
  echo "slurm-world: no veldan-tiles ${tiles:+at $tiles }on this node: not on PATH, nor in" \
    "${SLURM_SUBMIT_DIR:-the submit folder}/build; install the package veldan-tiles, submit from the" \
    "source tree after bash scripts/build.sh build, or name it: sbatch --export=ALL,VELDAN_TILES=/path/to/veldan-tiles ..." >&2
  exit 2
fi
if [ "$region" = world ]; then
  where=(--world)
else
  where=(--region "$region")
fi
jobs=()
if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then jobs=(--jobs "$SLURM_CPUS_PER_TASK"); fi

echo "slurm-world: job ${SLURM_ARRAY_JOB_ID:-?} task $task, shard $task/$shards of $region with $tiles, $(date -u +%FT%TZ)" >&2
# exec: veldan-tiles becomes the batch shell, which --signal=B: and scancel
# reach; it ends its GMT children, leaves no partial tile and exits with 130.
exec "$tiles" "${where[@]}" --drive "$drive" "${jobs[@]}" --shard "$task/$shards"
