#!/usr/bin/env python3
"""The cluster files as a scheduler reads them: the Kubernetes Job (YAML that parses, a pod that
runs unprivileged on a read-only root, threads that follow the CPU request, exit status 2 not
retried), the Containerfile it runs, and the Slurm script (its resource defaults, and a report per
task without being asked). Exits 77 (skipped) when python3-yaml is missing.

Usage: cluster_files_test.py SOURCE_DIR VERSION
"""
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("python3-yaml missing (tools/install-deps.sh installs it): skipped")
    sys.exit(77)

source, version = os.path.abspath(sys.argv[1]), sys.argv[2]
cluster = os.path.join(source, "tools", "cluster")
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


# --- The Containerfile -------------------------------------------------------------------------
instructions = {}
with open(os.path.join(source, "Containerfile"), encoding="utf-8") as f:
    for line in f:
        if line.strip() and not line.startswith("#"):
            word, _, rest = line.strip().partition(" ")
            instructions.setdefault(word, []).append(rest)
check(re.fullmatch(r"(docker\.io/(library/)?)?debian:(12|bookworm)(-slim)?", instructions["FROM"][-1]),
      f"Containerfile: base {instructions['FROM']} is not Debian 12")
user = instructions.get("USER", ["0"])[-1].split(":")[0]
check(user.isdigit() and int(user) != 0, f"Containerfile: USER {user} is not a numeric unprivileged user")
check(json.loads(instructions["ENTRYPOINT"][-1]) == ["pixelvane"], "Containerfile: entry point is not pixelvane")
check(any(f"pixelvane_{version}_" in arg for arg in instructions.get("ARG", [])),
      f"Containerfile: the package it installs is not version {version}")

# --- The Kubernetes Job ------------------------------------------------------------------------
with open(os.path.join(cluster, "pixelvane-job.yaml"), encoding="utf-8") as f:
    documents = {d["kind"]: d for d in yaml.safe_load_all(f)}
job = documents["Job"]["spec"]
pod = job["template"]["spec"]
containers = {c["name"]: c for c in pod["containers"]}
main = containers["pixelvane"]

check(pod["restartPolicy"] == "Never", "Job: podFailurePolicy needs restartPolicy Never")
context = pod.get("securityContext", {})
check(context.get("runAsNonRoot") is True, "Job: runAsNonRoot is not set")
check(context.get("runAsUser") == int(user), f"Job: runAsUser {context.get('runAsUser')} is not the image's user {user}")
for c in pod.get("initContainers", []) + pod["containers"]:
    c_context = c.get("securityContext", {})
    check(c_context.get("readOnlyRootFilesystem") is True, f"Job: {c['name']} has a writable root file system")
    check(c_context.get("allowPrivilegeEscalation") is False, f"Job: {c['name']} may escalate privileges")
    check(c["image"] == f"pixelvane:{version}", f"Job: {c['name']} runs {c['image']}, not pixelvane:{version}")
mounts = {m["mountPath"] for m in main.get("volumeMounts", [])}
check("/tmp" in mounts, "Job: no writable /tmp beside the read-only root")

# Arguments: the shard count equals the completions; --threads comes from the CPU request; every
# $(NAME) is one Kubernetes fills in (so it does not reach the program as text).
args = main["args"]
env = {e["name"]: e for e in main.get("env", [])}
check(main.get("command") is None, "Job: the container replaces the image's entry point")
check(f"--shard-count={job['completions']}" in args, "Job: --shard-count differs from completions")
threads = [a for a in args if a.startswith("--threads=")]
check(len(threads) == 1, "Job: no --threads")
if threads:
    name = re.fullmatch(r"--threads=\$\((\w+)\)", threads[0])
    field = env.get(name.group(1) if name else "", {}).get("valueFrom", {}).get("resourceFieldRef", {})
    check(field.get("resource") == "requests.cpu" and field.get("containerName") == "pixelvane",
          "Job: --threads does not follow the CPU request")
for variable in re.findall(r"\$\((\w+)\)", " ".join(args)):
    check(variable in env or variable == "JOB_COMPLETION_INDEX", f"Job: $({variable}) is never set")
requests = main["resources"]["requests"]
check("cpu" in requests and "memory" in requests, "Job: CPU or memory request missing")

# Failures: exit status 2 stops its index, nothing else is exempt from retries.
rules = job.get("podFailurePolicy", {}).get("rules", [])
by_exit = [r for r in rules if "onExitCodes" in r]
check(any(r["action"] in ("FailIndex", "FailJob") and r["onExitCodes"]["operator"] == "In"
          and r["onExitCodes"]["values"] == [2] for r in by_exit), "Job: exit status 2 is retried")
check(not any(1 in r["onExitCodes"]["values"] or r["onExitCodes"]["operator"] == "NotIn" for r in by_exit),
      "Job: exit status 1 is not retried")
if any(r["action"] == "FailIndex" for r in rules):
    check(job.get("backoffLimitPerIndex", 0) >= 1, "Job: FailIndex needs backoffLimitPerIndex")

# --- The Slurm script --------------------------------------------------------------------------
sbatch = os.path.join(cluster, "pixelvane-array.sbatch")
with open(sbatch, encoding="utf-8") as f:
    directives = dict(re.findall(r"^#SBATCH (--[\w-]+)=(\S+)", f.read(), re.M))
for option in ("--time", "--mem", "--cpus-per-task"):
    check(option in directives, f"sbatch: no default for {option}")
check(subprocess.run(["bash", "-n", sbatch]).returncode == 0, "sbatch: bash -n fails")

# Run as Slurm would, with a stand-in program that prints its arguments: a report per task lands in
# the job's own folder, and --threads is the task's CPU count.
with tempfile.TemporaryDirectory() as work:
    stand_in = os.path.join(work, "pixelvane")
    with open(stand_in, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nfor a in "$@"; do echo "$a"; done\n')
    os.chmod(stand_in, 0o755)
    environment = {k: v for k, v in os.environ.items() if not k.startswith(("SLURM_", "PIXELVANE"))}
    environment.update(PIXELVANE=stand_in, SLURM_ARRAY_JOB_ID="41", SLURM_JOB_ID="42",
                       SLURM_ARRAY_TASK_ID="3", SLURM_CPUS_PER_TASK="2")
    run = subprocess.run(["bash", sbatch, "/in", os.path.join(work, "out")], cwd=work, env=environment,
                         capture_output=True, text=True)
    given = run.stdout.splitlines()
    check(run.returncode == 0, f"sbatch: exit status {run.returncode}: {run.stderr}")
    check("--report=pixelvane-reports-41/report-3.jsonl" in given, f"sbatch: no report by default: {given}")
    check(os.path.isdir(os.path.join(work, "pixelvane-reports-41")), "sbatch: report folder not made")
    check("--threads=2" in given, f"sbatch: --threads does not follow the CPUs: {given}")
    environment["PIXELVANE_REPORT_DIR"] = os.path.join(work, "mine")
    run = subprocess.run(["bash", sbatch, "/in", os.path.join(work, "out")], cwd=work, env=environment,
                         capture_output=True, text=True)
    check(f"--report={work}/mine/report-3.jsonl" in run.stdout.splitlines(), "sbatch: PIXELVANE_REPORT_DIR ignored")

for failure in failures:
    print("FAIL:", failure)
if not failures:
    print("cluster files: OK")
sys.exit(1 if failures else 0)
