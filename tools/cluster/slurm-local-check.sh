#!/usr/bin/env bash
# Brings up a one-node Slurm cluster on this machine, converts a sample folder with a 4-task job
# array (pixelvane-array.sbatch, --shard=auto) twice, once numbered 0-3 and once 1-4, and checks
# that the union of the outputs equals a single local run byte for byte and that no file was
# converted by two tasks. Stops the daemons it started and removes its temporary folder.
#
#   sudo bash tools/cluster/slurm-local-check.sh [BUILD_FOLDER] [INPUT_FOLDER]
#
# BUILD_FOLDER defaults to build/release; INPUT_FOLDER to ../shared/samples/raw beside the
# checkout, or synthetic DNG files made by the build's make_test_dng when that is missing.
# Needs root: installs slurm-wlm and munge with apt-get when they are missing, and runs munged,
# slurmctld and slurmd directly (no systemd) from a generated slurm.conf in a temporary folder,
# on their own ports and munge socket, so a Slurm or munge already on the machine is left alone.
# Exit status 0 when the check passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
input=${2:-$root/../shared/samples/raw}
program=$build/src/app/pixelvane

say() { printf '== %s\n' "$*"; }
fail() {
    printf 'FAILED: %s\n' "$*" >&2
    exit 1
}

[[ $(id -u) -eq 0 ]] || fail "run as root (it installs packages and starts the Slurm daemons)"
[[ -x $program ]] || fail "no program at $program: build it first (cmake --build $build)"

if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v sbatch >/dev/null ||
    ! command -v munged >/dev/null; then
    say "installing slurm-wlm and munge"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends slurm-wlm munge >/dev/null
fi
say "$(slurmctld -V), munge $(munged -V 2>&1 | awk '{print $2}')"

work=$(mktemp -d /tmp/pixelvane-slurm-XXXXXX)
chmod 755 "$work"
pids=()
stop_daemons() {
    local status=$?
    set +e
    if [[ -n ${job_ids:-} ]]; then
        for id in $job_ids; do scancel "$id" 2>/dev/null; done
    fi
    # Only the daemons this script started, by the process ids it noted.
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    [[ ${#pids[@]} -gt 0 ]] && say "stopped munged, slurmctld and slurmd (${pids[*]})"
    if [[ $status -ne 0 ]]; then
        for log in "$work"/*.log "$work"/logs/*; do
            [[ -f $log ]] && { echo "--- $log"; tail -n 20 "$log"; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap stop_daemons EXIT

if [[ ! -d $input ]]; then
    say "no sample folder at $input: making synthetic DNG files"
    input=$work/samples
    "$build/tools/make_test_dng" --out "$input" >/dev/null
    mkdir -p "$input/more"
    "$build/tools/make_test_dng" "$input/more/small_square.dng" --width 256 --height 256 --preview 256 >/dev/null
fi
input=$(cd "$input" && pwd)
say "input: $input ($(find "$input" -type f | wc -l) files)"

# munge with a key and socket of its own.
mkdir -p "$work/munge"
chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
    --pid-file="$work/munge/munged.pid" --log-file="$work/munge.log" --seed-file="$work/munge/munged.seed"
for _ in $(seq 50); do [[ -S $work/munge/munge.socket ]] && break; sleep 0.1; done
pids+=("$(cat "$work/munge/munged.pid")")

node=$(hostname -s)
cpus=$(nproc)
memory=$(awk '/MemTotal/ {print int($2 / 1024 / 2)}' /proc/meminfo)
mkdir -p "$work/state" "$work/spool" "$work/logs"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=pixelvane-check
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
SlurmctldPort=16817
SlurmdPort=16818
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:4
CONF

slurmctld -i
for _ in $(seq 50); do [[ -s $work/slurmctld.pid ]] && break; sleep 0.1; done
pids+=("$(cat "$work/slurmctld.pid")")
slurmd -N "$node"
for _ in $(seq 50); do [[ -s $work/slurmd.pid ]] && break; sleep 0.1; done
pids+=("$(cat "$work/slurmd.pid")")

state=
for _ in $(seq 60); do
    state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
    [[ $state == idle* ]] && break
    sleep 1
done
[[ $state == idle* ]] || fail "node $node did not come up (state: ${state:-none})"
say "one-node cluster up: $(sinfo -h -o '%P %D %T %c')"

# The script's own --mem and --time suit real jobs, not this small node: the sbatch line below
# asks for less (options given to sbatch win over the script's #SBATCH lines).
# The reference: one run of the same options on this machine.
mkdir -p "$work/single"
single_status=0
"$program" -q -i "$input" -o "$work/single" --skip-existing --report="$work/single.jsonl" || single_status=$?
say "single local run: exit status $single_status, $(find "$work/single" -type f | wc -l) files written"

job_ids=
declare -A array_of_job
for array in 0-3 1-4; do
    out=$work/out-$array
    mkdir -p "$out" "$work/reports-$array"
    id=$(PIXELVANE=$program PIXELVANE_REPORT_DIR=$work/reports-$array \
        sbatch --parsable --array="$array" --chdir="$work" --output="$work/logs/%A_%a.out" --mem=256M --time=30 \
        "$here/pixelvane-array.sbatch" "$input" "$out")
    job_ids="$job_ids $id"
    array_of_job[$id]=$array
    say "submitted array $array as job $id"
done

for _ in $(seq 600); do
    [[ -z $(squeue -h -o %i 2>/dev/null) ]] && break
    sleep 1
done
[[ -z $(squeue -h -o %i) ]] || fail "jobs still queued after 10 minutes: $(squeue -h)"

check=0
for array in 0-3 1-4; do
    out=$work/out-$array
    say "array $array:"
    for report in "$work/reports-$array"/report-*.jsonl; do
        printf '   task %-2s %d files\n' "$(basename "$report" .jsonl | sed 's/report-//')" "$(wc -l <"$report")"
    done
    if diff -r "$work/single" "$out" >/dev/null; then
        say "   outputs: $(find "$out" -type f | wc -l) files, byte for byte the same as the single run"
    else
        diff -r "$work/single" "$out" | head -n 10
        check=1
    fi
    # The tasks' reports together: every input once, and the same records as the single run.
    if python3 - "$work/single.jsonl" "$work/single/" "$work/reports-$array" "$out/" <<'PY'; then
import json, pathlib, sys
def records(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [json.loads(line) for line in f]
# A record without its time, the output named below its output folder.
def comparable(record, folder):
    record = {k: v for k, v in record.items() if k != "milliseconds"}
    if record["output"]:
        assert record["output"].startswith(folder), record["output"]
        record["output"] = record["output"][len(folder):]
    return record
single = [comparable(r, sys.argv[2]) for r in records(sys.argv[1])]
shards = []
for report in sorted(pathlib.Path(sys.argv[3]).glob("report-*.jsonl"), key=lambda p: int(p.stem[7:])):
    shards += [comparable(r, sys.argv[4]) for r in records(report)]
inputs = [r["input"] for r in shards]
assert len(inputs) == len(set(inputs)), "a file was converted by two tasks"
assert shards == single, "the reports differ from the single run"
print(f"   reports: {len(inputs)} inputs, each in exactly one task; in task order they equal the single run's report")
PY
        :
    else
        check=1
    fi
done

# The exit status of every task, as slurmctld saw it: each task's own (0 when all its files converted).
statuses=$(sed -nE 's/.*_job_complete: JobId=([0-9]+_[0-9]+)\([0-9]+\) WEXITSTATUS ([0-9]+).*/\1=\2/p' "$work/slurmctld.log" |
    sort -t_ -k1,1n -k2,2n | tr '\n' ' ')
say "task exit statuses (job_task=status): $statuses"
# Every task's own status follows from its own files: 0 all converted (or none to do), 2 some
# failed, 1 none converted.
[[ $(wc -w <<<"$statuses") -eq 8 ]] || { say "expected 8 finished tasks"; check=1; }
for entry in $statuses; do
    task=${entry%=*} status=${entry#*=}
    report=$work/reports-${array_of_job[${task%_*}]}/report-${task#*_}.jsonl
    files=$(grep -c . "$report" || true)
    converted=$(grep -c '"status":"converted"' "$report" || true)
    expected=1
    [[ $converted -eq $files ]] && expected=0
    [[ $converted -gt 0 && $converted -lt $files ]] && expected=2
    [[ $status -eq $expected ]] || { say "task $task ended with $status, its files say $expected"; check=1; }
done
[[ $check -eq 0 ]] || fail "the array's outputs differ from the single run"
say "PASSED: both 4-task arrays wrote exactly the single run's outputs"
