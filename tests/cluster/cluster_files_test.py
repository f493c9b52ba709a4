#!/usr/bin/env python3
"""The cluster files as a scheduler reads them: the Kubernetes Job (YAML that passes the offline
manifest check, a pod that runs unprivileged on a read-only root, its image named in one place,
threads that follow the CPU limit, exit statuses 1 and 2 not retried, a deadline, removal after it
finished, an ephemeral-storage request), the Containerfile it runs (the console package by
architecture, its base pinned by digest), and the Slurm script (its resource defaults, and a report
per task without being asked). Exits 77 (skipped) when python3-yaml or python3-jsonschema is
missing.

Usage: cluster_files_test.py SOURCE_DIR VERSION
"""
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import jsonschema  # noqa: F401 (the manifest check needs it)
    import yaml
except ImportError as missing:
    print(f"{missing.name} missing (tools/install-deps.sh installs it): skipped")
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
arguments = dict(a.partition("=")[::2] for a in instructions.get("ARG", []))
base = instructions["FROM"][-1].replace("${BASE}", arguments.get("BASE", ""))
check(re.fullmatch(r"(docker\.io/(library/)?)?debian:(12|bookworm)(\.\d+)?(-slim)?@sha256:[0-9a-f]{64}", base),
      f"Containerfile: base {base} is not Debian 12 pinned by digest")
check(instructions["FROM"][-1] == "${BASE}", "Containerfile: the base is not taken from ARG BASE")
user = instructions.get("USER", ["0"])[-1].split(":")[0]
check(user.isdigit() and int(user) != 0, f"Containerfile: USER {user} is not a numeric unprivileged user")
check(json.loads(instructions["ENTRYPOINT"][-1]) == ["pixelvane"], "Containerfile: entry point is not pixelvane")
check(arguments.get("VERSION") == version, f"Containerfile: the package it installs is not version {version}")
copy = instructions["COPY"][-1].split()
check("build/deb/pixelvane-cli_${VERSION}_*.deb" in copy[:-1],
      f"Containerfile: it does not take the console package of every architecture: {copy}")
check(not any("pixelvane_" in word for word in copy), "Containerfile: it installs the window's package")
with open(os.path.join(cluster, "container-setup.sh"), encoding="utf-8") as f:
    check("dpkg --print-architecture" in f.read(), "container-setup.sh: the package is not chosen by architecture")

# --- The manifests, offline: the schema of the fields they use and the Job's rules --------------
manifests = subprocess.run([sys.executable, os.path.join(cluster, "check-manifests.py"), cluster],
                           capture_output=True, text=True)
check(manifests.returncode == 0, f"check-manifests.py: {manifests.stdout}{manifests.stderr}")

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
    check(c["image"] == "pixelvane", f"Job: {c['name']} names its image {c['image']}, not the placeholder pixelvane")
    check("ephemeral-storage" in c.get("resources", {}).get("requests", {}),
          f"Job: {c['name']} has no ephemeral-storage request")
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
    check(field.get("resource") == "limits.cpu" and field.get("containerName") == "pixelvane",
          "Job: --threads does not follow the CPU limit")
for variable in re.findall(r"\$\((\w+)\)", " ".join(args)):
    check(variable in env or variable == "JOB_COMPLETION_INDEX", f"Job: $({variable}) is never set")
requests = main["resources"]["requests"]
limits = main["resources"].get("limits", {})
check("cpu" in requests and "memory" in requests, "Job: CPU or memory request missing")
check(str(limits.get("cpu")).isdigit(), f"Job: the CPU limit {limits.get('cpu')} is not whole CPUs, as --threads is")
check(job.get("activeDeadlineSeconds", 0) > 0, "Job: no activeDeadlineSeconds")
check("ttlSecondsAfterFinished" in job, "Job: no ttlSecondsAfterFinished")

# The image is named in one place: the kustomization replaces the placeholder with it.
with open(os.path.join(cluster, "kustomization.yaml"), encoding="utf-8") as f:
    kustomization = yaml.safe_load(f)
check(kustomization.get("resources") == ["pixelvane-job.yaml"], "kustomization.yaml: it does not apply the Job")
images = {i["name"]: i for i in kustomization.get("images", [])}
check(images.get("pixelvane", {}).get("newTag") == version,
      f"kustomization.yaml: the image's tag is not {version}: {images}")

# Failures: exit statuses 1 and 2 (permanent: the same files give the same result) stop their
# index; crashes and kills are retried.
rules = job.get("podFailurePolicy", {}).get("rules", [])
by_exit = [r for r in rules if "onExitCodes" in r]
check(any(r["action"] in ("FailIndex", "FailJob") and r["onExitCodes"]["operator"] == "In"
          and sorted(r["onExitCodes"]["values"]) == [1, 2] for r in by_exit), "Job: exit status 1 or 2 is retried")
check(not any(r["onExitCodes"]["operator"] == "NotIn" or any(v > 2 for v in r["onExitCodes"]["values"])
              for r in by_exit), "Job: crashes or kills are not retried")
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
