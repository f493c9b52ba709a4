#!/bin/bash
# One Pixelvane job spread over a Slurm job array: every array task converts its own slice of the
# input folder (--shard=auto reads the task's place in the array), all of them into one shared
# output folder. Together they write exactly what one run on one machine writes.
#
#   sbatch tools/cluster/pixelvane-array.sbatch /shared/raw /shared/jpeg [pixelvane options...]
#   sbatch --array=1-16 tools/cluster/pixelvane-array.sbatch /shared/raw /shared/jpeg --width=1600
#
# Any evenly stepped array works ("0-3", "1-4", "0-30:10", with or without a "%" limit); a list of
# indices ("1,2,7") is refused. Every task must see the same input folder with the same files.
# A task that fails can simply be run again: --skip-existing keeps what is already written.
# Environment: PIXELVANE names the program (default: pixelvane on the PATH); PIXELVANE_REPORT_DIR,
# when set, receives one JSON Lines report per task (report-<array index>.jsonl).
# Exit status per task: 0 all of its files converted, 2 some failed, 1 refused or none converted.
#SBATCH --job-name=pixelvane
#SBATCH --array=0-3
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --output=pixelvane-%A_%a.out
set -euo pipefail

input=${1:?usage: sbatch pixelvane-array.sbatch INPUT_FOLDER OUTPUT_FOLDER [pixelvane options...]}
output=${2:?usage: sbatch pixelvane-array.sbatch INPUT_FOLDER OUTPUT_FOLDER [pixelvane options...]}
shift 2

options=(-q -i "$input" -o "$output" --shard=auto --skip-existing "--threads=${SLURM_CPUS_PER_TASK:-0}")
if [[ -n ${PIXELVANE_REPORT_DIR:-} ]]; then
    options+=("--report=$PIXELVANE_REPORT_DIR/report-$SLURM_ARRAY_TASK_ID.jsonl")
    mkdir -p "$PIXELVANE_REPORT_DIR"
fi
mkdir -p "$output"
exec "${PIXELVANE:-pixelvane}" "${options[@]}" "$@"
