#!/usr/bin/env python3
"""Times Pixelvane and the command-line RAW converters of the field, whole process per file.

Started by bench/peers.sh, which builds and installs what this needs. Every command runs as one
process tree from outside (start to exit, helper processes and pipes included); its CPU time and
its peak memory (the largest single process of the tree) come from the kernel's accounting of the
reaped process. The commands of one file run in turn within each round (the order rotating from
round to round), so each ratio is taken pair by pair in the same round; the table shows medians.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RAW_EXTENSIONS = {
    ".3fr", ".arw", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".iiq", ".k25", ".kdc", ".mef",
    ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf", ".raw", ".rw2", ".rwl", ".sr2", ".srf",
    ".srw", ".x3f",
}

# The same output everywhere: quality 95, 4:2:0 (cjpeg's default sampling).
PV_COMMON = ["-q", "--jpg-quality=95", "--jpg-chroma=medium"]
HALF = ["--width=50", "--width-unit=percent", "--height=50", "--height-unit=percent"]
QUARTER = ["--width=25", "--width-unit=percent", "--height=25", "--height-unit=percent"]
# LibRaw's settings as FreeImage gives them for a 24-bit load: camera white balance, AHD, BT.709
# gamma (dcraw's default), no automatic brightening.
EMU = "dcraw_emu -w -W -q 3 -Z - {inp} | cjpeg -quality 95 > {out}/emu.jpg"


def run(argv, env):
    """Runs argv; (wall s, cpu s, peak KiB, exit code)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode


def shell(text):
    return ["sh", "-c", text]


def file_commands(pv, inp, out, have, previous=None):
    """(key, title, argv) of the commands timed on one file; `previous`: an earlier build's program
    whose Auto load is timed too."""
    q = shlex_quote(inp)
    commands = [
        ("pv_auto", "Pixelvane Auto", [pv, "-i", inp, "-o", out] + PV_COMMON),
        ("pv_24", "Pixelvane 24-bit", [pv, "-i", inp, "-o", out, "--raw-load-as=24"] + PV_COMMON),
        ("pv_half", "Pixelvane 24-bit 50 %", [pv, "-i", inp, "-o", out, "--raw-load-as=24"] + HALF + PV_COMMON),
        ("pv_fast", "Pixelvane fast 50 %",
         [pv, "-i", inp, "-o", out, "--raw-load-as=24", "--fast-downscale"] + HALF + PV_COMMON),
        ("emu", "dcraw_emu -w | cjpeg", shell(EMU.format(inp=q, out=out))),
        ("dcraw", "dcraw -c -w | cjpeg",
         shell(f"dcraw -c -w -W -q 3 {q} | cjpeg -quality 95 > {out}/dcraw.jpg")),
        ("emu_h", "dcraw_emu -h | cjpeg",
         shell(f"dcraw_emu -h -w -W -q 3 -Z - {q} | cjpeg -quality 95 > {out}/emu_h.jpg")),
        ("dcraw_e", "dcraw -e | djpeg | cjpeg",
         shell(f"set -e; dcraw -e -c {q} | djpeg | cjpeg -quality 95 > {out}/e.jpg")),
        ("pv_auto_q", "Pixelvane Auto 25 %", [pv, "-i", inp, "-o", out] + QUARTER + PV_COMMON),
        ("pv_auto_fast_q", "Pixelvane Auto fast 25 %",
         [pv, "-i", inp, "-o", out, "--fast-downscale"] + QUARTER + PV_COMMON),
        ("dcraw_e_q", "dcraw -e | djpeg -scale 1/4 | cjpeg",
         shell(f"set -e; dcraw -e -c {q} | djpeg -scale 1/4 | cjpeg -quality 95 > {out}/e_q.jpg")),
    ]
    if previous:
        commands.append(("pv_auto_prev", "Pixelvane Auto, previous build",
                         [previous, "-i", inp, "-o", out] + PV_COMMON))
    if have.get("darktable-cli"):
        commands.append(("darktable", "darktable-cli",
                         ["darktable-cli", inp, os.path.join(out, "dt.jpg"), "--core", "--conf",
                          "plugins/imageio/format/jpeg/quality=95"]))
    if have.get("rawtherapee-cli"):
        commands.append(("rawtherapee", "rawtherapee-cli",
                         ["rawtherapee-cli", "-Y", "-o", os.path.join(out, "rt.jpg"), "-j95", "-js1", "-c", inp]))
    return commands


def shlex_quote(text):
    import shlex
    return shlex.quote(text)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def md(text):
    """A table cell: a pipe in a command would end the cell."""
    return text.replace("|", "\\|")


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def time_files(files, pv, work, env, rounds, have, previous=None):
    """{file: {key: [(wall, cpu, kib) or None per round]}} and the titles."""
    results = {f: {} for f in files}
    titles = {}
    for r in range(rounds):
        for f in files:
            out = os.path.join(work, "out")
            commands = file_commands(pv, f, out, have, previous)
            shift = r % len(commands)
            for key, title, argv in commands[shift:] + commands[:shift]:
                titles[key] = title
                fresh(out)
                wall, cpu, kib, code = run(argv, env)
                results[f].setdefault(key, []).append((wall, cpu, kib) if code == 0 else None)
            print(f"  round {r + 1}: {os.path.basename(f)}", file=sys.stderr)
    return results, titles


def paired(samples_a, samples_b, index):
    """Median over the rounds of a/b for the figure at `index` (0 wall, 1 cpu, 2 peak)."""
    ratios = [a[index] / b[index] for a, b in zip(samples_a, samples_b) if a and b and b[index] > 0]
    return median(ratios)


def print_file_tables(results, titles, label):
    keys = list(titles)
    print(f"\n### {label}: seconds per file (median), whole process\n")
    print("| file | " + " | ".join(md(titles[k]) for k in keys) + " |")
    print("| --- |" + " --- |" * len(keys))
    for f, per in results.items():
        cells = [fmt(median([s[0] for s in per.get(k, []) if s])) for k in keys]
        print(f"| {os.path.basename(f)} | " + " | ".join(cells) + " |")

    print(f"\n### {label}: ratios in the same run (median of the per-round ratios; wall / CPU)\n")
    pairs = [("pv_24", "emu", "24-bit / dcraw_emu|cjpeg"), ("pv_24", "dcraw", "24-bit / dcraw|cjpeg"),
             ("pv_fast", "emu_h", "fast 50 % / dcraw_emu -h|cjpeg"),
             ("pv_half", "emu_h", "50 % / dcraw_emu -h|cjpeg"),
             ("pv_auto", "dcraw_e", "Auto / dcraw -e|djpeg|cjpeg"),
             ("pv_auto_fast_q", "pv_auto_q", "Auto fast 25 % / Auto 25 %"),
             ("pv_auto_fast_q", "dcraw_e_q", "Auto fast 25 % / dcraw -e|djpeg -scale 1/4|cjpeg")]
    if "pv_auto_prev" in titles:
        pairs += [("pv_auto", "pv_auto_prev", "Auto / Auto previous"),
                  ("pv_auto_prev", "dcraw_e", "Auto previous / dcraw -e|djpeg|cjpeg")]
    for other in ("darktable", "rawtherapee"):
        if other in titles:
            pairs.append(("pv_24", other, f"24-bit / {titles[other]}"))
    print("| file | " + " | ".join(md(p[2]) for p in pairs) + " |")
    print("| --- |" + " --- |" * len(pairs))
    for f, per in results.items():
        cells = []
        for a, b, _ in pairs:
            wall = paired(per.get(a, []), per.get(b, []), 0)
            cpu = paired(per.get(a, []), per.get(b, []), 1)
            cells.append(f"{fmt(wall)} / {fmt(cpu)}")
        print(f"| {os.path.basename(f)} | " + " | ".join(cells) + " |")

    print(f"\n### {label}: peak memory MiB (largest single process, median)\n")
    print("| file | " + " | ".join(md(titles[k]) for k in keys) + " |")
    print("| --- |" + " --- |" * len(keys))
    for f, per in results.items():
        cells = [fmt(median([s[2] / 1024 for s in per.get(k, []) if s]), 0) for k in keys]
        print(f"| {os.path.basename(f)} | " + " | ".join(cells) + " |")


def same_outputs(a, b):
    names_a = sorted(os.listdir(a))
    if names_a != sorted(os.listdir(b)) or not names_a:
        return False
    for name in names_a:
        with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
            if fa.read() != fb.read():
                return False
    return True


def time_folder(source, copies, pv, work, env, rounds):
    folder = os.path.join(work, "folder")
    fresh(folder)
    for i in range(copies):
        os.symlink(source, os.path.join(folder, f"copy{i + 1}{os.path.splitext(source)[1]}"))
    outs = {k: os.path.join(work, "folder_" + k) for k in ("t1", "t2", "loop")}
    q = shlex_quote(folder)
    commands = [
        ("t1", "Pixelvane 24-bit --threads=1",
         [pv, "-i", folder, "-o", outs["t1"], "--raw-load-as=24", "--threads=1"] + PV_COMMON),
        ("t2", "Pixelvane 24-bit --threads=2",
         [pv, "-i", folder, "-o", outs["t2"], "--raw-load-as=24", "--threads=2"] + PV_COMMON),
        ("loop", "dcraw_emu -w | cjpeg, file after file",
         shell(f'for f in {q}/*; do dcraw_emu -w -W -q 3 -Z - "$f" | cjpeg -quality 95 > '
               f'{shlex_quote(outs["loop"])}/"$(basename "$f")".jpg || exit 1; done')),
    ]
    results = {}
    for r in range(rounds):
        shift = r % len(commands)
        for key, _, argv in commands[shift:] + commands[:shift]:
            fresh(outs[key])
            wall, cpu, kib, code = run(argv, env)
            results.setdefault(key, []).append((wall, cpu, kib) if code == 0 else None)
        print(f"  round {r + 1}: folder of {copies}", file=sys.stderr)

    print(f"\n### A folder of {copies} copies of {os.path.basename(source)}: whole run\n")
    # Cores busy: CPU time over wall time, what the run took of the machine.
    print("| command | wall s | CPU s | cores busy | s per file | peak MiB |")
    print("| --- | --- | --- | --- | --- | --- |")
    for key, title, _ in commands:
        per = [s for s in results[key] if s]
        wall = median([s[0] for s in per])
        print(f"| {md(title)} | {fmt(wall)} | {fmt(median([s[1] for s in per]))} | "
              f"{fmt(median([s[1] / s[0] for s in per]))} | {fmt(wall / copies if wall else None)} | "
              f"{fmt(median([s[2] / 1024 for s in per]), 0)} |")
    speedup = paired(results["t1"], results["t2"], 0)
    over_loop = paired(results["loop"], results["t2"], 0)
    print(f"\nThroughput of two workers: {fmt(speedup)}x one worker, {fmt(over_loop)}x the dcraw_emu loop "
          f"(median of the per-round ratios). Outputs of --threads=2 byte-identical to --threads=1: "
          f"{'yes' if same_outputs(outs['t1'], outs['t2']) else 'NO'}.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("samples", nargs="?", help="a folder of RAW files")
    parser.add_argument("--pixelvane", required=True)
    parser.add_argument("--make-dng", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--copies", type=int, default=8)
    parser.add_argument("--skip-folder", action="store_true")
    parser.add_argument("--previous", help="an earlier build's pixelvane, whose Auto load is timed too")
    parser.add_argument("--preview-only", action="store_true",
                        help="time the 24 MP DNG with a full-size preview only")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="pixelvane-peers-")
    env = dict(os.environ)
    # A private runtime folder: the single-instance lock of another Pixelvane must not stop ours.
    env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    have = {tool: shutil.which(tool) is not None for tool in ("darktable-cli", "rawtherapee-cli")}
    try:
        synthetic = os.path.join(work, "synthetic")
        os.makedirs(synthetic)
        plain = os.path.join(synthetic, "synthetic_24MP.dng")
        preview = os.path.join(synthetic, "synthetic_24MP_preview.dng")
        for path, extra in ((plain, []), (preview, ["--preview", "6000"])):
            subprocess.run([args.make_dng, path, "--width", "6000", "--height", "4000"] + extra, check=True,
                           stdout=subprocess.DEVNULL)

        print(f"# Pixelvane against its peers ({os.cpu_count()} processors, {args.rounds} rounds, "
              f"load average {os.getloadavg()[0]:.1f} at the start)")
        print("Output everywhere: JPEG quality 95, 4:2:0. Skipped: " +
              (", ".join(t for t, ok in have.items() if not ok) or "nothing") + ".")
        files = [preview] if args.preview_only else [plain, preview]
        results, titles = time_files(files, args.pixelvane, work, env, args.rounds, have, args.previous)
        print_file_tables(results, titles, "Synthetic 6000 x 4000 DNGs")
        if args.samples and not args.preview_only:
            files = sorted(os.path.join(args.samples, n) for n in os.listdir(args.samples)
                           if os.path.splitext(n)[1].lower() in RAW_EXTENSIONS)
            if files:
                results, titles = time_files(files, args.pixelvane, work, env, args.rounds, have)
                print_file_tables(results, titles, f"Samples in {args.samples}")
        if not args.skip_folder and not args.preview_only:
            time_folder(plain, args.copies, args.pixelvane, work, env, args.rounds)
        print(f"\nLoad average at the end: {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
