#!/bin/bash
# The world's tiles (or a region's) as a Slurm job array: every task builds
# one shard into the same drive folder on a filesystem all nodes mount (NFS,
# CephFS, Lustre). Tasks are numbered from 0, as veldan-tiles counts shards.
#
#   sbatch docs/slurm-world.sh DRIVE [REGION [SHARDS]]
#   sbatch docs/slurm-world.sh /shared/veldan-drive                  # the world, 16 shards
#   sbatch --array=0-3 docs/slurm-world.sh /shared/d -12/0/44/52 4   # a small box first
#
# or the same through the environment: VELDAN_DRIVE, VELDAN_REGION (world or
# W/E/S/N, default world), VELDAN_SHARDS (default 16, as --array=0-15 below).
# The shard count is never taken from the array, so a task resubmitted on its
# own keeps its part. A task that failed or hit its time limit is run again
# with its index and the same arguments; it builds only its missing tiles:
#
#   sbatch --array=K docs/slurm-world.sh DRIVE [REGION [SHARDS]]
#
# Its log goes on in the same file. At the end, one check of the whole:
#
#   veldan-tiles --world --drive DRIVE --check          # or --region REGION
#
#SBATCH --job-name=veldan-world
#SBATCH --array=0-15
#SBATCH --cpus-per-task=16
#SBATCH --mem=4G
#SBATCH --time=01:00:00
#SBATCH --output=%x-%a.log
#SBATCH --open-mode=append
set -euo pipefail

usage="usage: sbatch [--array=K] docs/slurm-world.sh DRIVE [REGION [SHARDS]]"
drive=${1:-${VELDAN_DRIVE:-}}
region=${2:-${VELDAN_REGION:-world}}
shards=${3:-${VELDAN_SHARDS:-16}}
tiles=${VELDAN_TILES:-veldan-tiles}  # veldan-tiles on PATH, or its path here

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
if [ "$region" = world ]; then
  where=(--world)
else
  where=(--region "$region")
fi
jobs=()
if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then jobs=(--jobs "$SLURM_CPUS_PER_TASK"); fi

echo "slurm-world: job ${SLURM_ARRAY_JOB_ID:-?} task $task, shard $task/$shards of $region, $(date -u +%FT%TZ)" >&2
# Slurm sends SIGTERM at the time limit and on scancel: veldan-tiles then
# ends its GMT children, leaves no partial tile and exits with 130.
exec "$tiles" "${where[@]}" --drive "$drive" "${jobs[@]}" --shard "$task/$shards"
