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
# Environment: PIXELVANE names the program (default: pixelvane on the PATH); PIXELVANE_REPORT_DIR
# receives one JSON Lines report per task (report-<array index>.jsonl) naming every file, and for
# a failed one why (default: pixelvane-reports-<job id> in the folder sbatch was run from).
# Exit status per task: 0 all of its files converted, 2 some failed, 1 refused or none converted.
#
# The defaults below suit a few thousand 24-megapixel RAW files per task; change them on the
# sbatch command line (options there win over these lines).
#SBATCH --job-name=pixelvane
#SBATCH --array=0-3
#SBATCH --ntasks=1
# Worker threads: the program runs one per CPU given here (--threads follows it below).
#SBATCH --cpus-per-task=2
# Memory of the whole task: each thread decodes in a helper allowed 4 GiB of address space and
# large RAW files need about 2 GiB each; allow 2G per CPU and a little more.
#SBATCH --mem=5G
# Wall time of one task: about 1 to 3 seconds per file and thread; a task stopped by the limit is
# resumed by sending the job again (--skip-existing).
#SBATCH --time=04:00:00
#SBATCH --output=pixelvane-%A_%a.out
set -euo pipefail

input=${1:?usage: sbatch pixelvane-array.sbatch INPUT_FOLDER OUTPUT_FOLDER [pixelvane options...]}
output=${2:?usage: sbatch pixelvane-array.sbatch INPUT_FOLDER OUTPUT_FOLDER [pixelvane options...]}
shift 2

reports=${PIXELVANE_REPORT_DIR:-pixelvane-reports-${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-local}}}
options=(-q -i "$input" -o "$output" --shard=auto --skip-existing "--threads=${SLURM_CPUS_PER_TASK:-0}"
    "--report=$reports/report-${SLURM_ARRAY_TASK_ID:-0}.jsonl")
mkdir -p "$reports"
mkdir -p "$output"
exec "${PIXELVANE:-pixelvane}" "${options[@]}" "$@"
