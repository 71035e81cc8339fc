#!/bin/bash
# The world's tiles as a Slurm job array: every task builds one shard of the
# world into the same drive folder on a filesystem all nodes mount (NFS,
# CephFS, Lustre). Tasks are numbered from 0, as veldan-tiles counts shards.
#
#   sbatch docs/slurm-world.sh /shared/veldan-drive
#
# A task that fails or hits its time limit is simply run again
# (sbatch --array=K docs/slurm-world.sh ...): it builds only the tiles of its
# shard that are still missing. At the end, one check of the whole world:
#
#   veldan-tiles --world --drive /shared/veldan-drive --check
#
#SBATCH --job-name=veldan-world
#SBATCH --array=0-15
#SBATCH --cpus-per-task=16
#SBATCH --mem=4G
#SBATCH --time=01:00:00
#SBATCH --output=veldan-world-%A_%a.log
set -euo pipefail

drive=${1:?usage: sbatch docs/slurm-world.sh DRIVE-FOLDER}
tiles=${VELDAN_TILES:-veldan-tiles}  # veldan-tiles on PATH, or its path here

# Slurm sends SIGTERM at the time limit: veldan-tiles then ends its GMT
# children, leaves no partial tile and exits with 130.
exec "$tiles" --world --drive "$drive" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT"
