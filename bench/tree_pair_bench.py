#!/usr/bin/env python3
"""Builds side by side on one pair of trees, applied to a new path, in alternating runs.

The last build makes a tree patch of the pair that carries the unchanged files too
(--keep-unchanged), so that a new path receives the whole new tree; every build applies it to a new
path beside a copy of the old tree, in rounds that take the builds in turn, in the opposite order
every other round, so that a shared machine's load falls on all of them alike. Everything lies in
one work directory under $TMPDIR, the run's own work files included: TMPDIR=/dev/shm measures the
run on tmpfs, where writing costs no disk time and the run's own processor time is what remains.
For each build: the median wall time, the median processor time (user and system) with its first
quartile, the median peak resident memory, and with --strace the system calls of one run, counted by
strace -c. The new path's tree is checked against the new tree after every run.

Usage: bench/tree_pair_bench.py [--runs N] [--strace] OLD_TREE NEW_TREE BUILD...
Each BUILD holds mendrix and mendrix-make.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def same_tree(a, b):
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compared.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


def timed_run(command):
    """Runs the command: (wall seconds, processor seconds, peak KiB)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    stderr = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), stderr.decode(errors="replace")))
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def system_calls(command):
    """The total of strace -c -f over one run of the command."""
    counts = os.path.join(os.environ["TMPDIR"], "..", "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", counts, *command], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(counts) as f:
        total = [line.split() for line in f if line.rstrip().endswith("total")][-1]
    return int(total[3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--strace", action="store_true")
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tree-pair-bench.")
    try:
        os.environ["TMPDIR"] = os.path.join(work, "tmp")
        os.makedirs(os.environ["TMPDIR"])
        old, new = os.path.join(work, "old"), os.path.join(work, "new")
        shutil.copytree(args.old, old, symlinks=True)
        shutil.copytree(args.new, new, symlinks=True)
        patch = os.path.join(work, "tree.pat")
        subprocess.run([os.path.join(args.builds[-1], "mendrix-make"), "--keep-unchanged", "-o",
                        patch, new, old], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(work, "out")
        runs = {build: [] for build in args.builds}
        for round_number in range(args.runs):
            builds = args.builds if round_number % 2 == 0 else args.builds[::-1]
            for build in builds:
                shutil.rmtree(out, ignore_errors=True)
                runs[build].append(timed_run([os.path.join(build, "mendrix"), patch, old, out]))
                if not same_tree(out, new):
                    sys.exit("%s: the new path is not the new tree" % build)
        print("%-36s %9s %9s %9s %9s %9s" % ("build, to a new path", "wall ms", "cpu ms",
                                             "cpu p25", "peak MiB", "syscalls"))
        for build in args.builds:
            wall, cpu, peak = (sorted(r[i] for r in runs[build]) for i in range(3))
            calls = ""
            if args.strace:
                shutil.rmtree(out, ignore_errors=True)
                calls = system_calls([os.path.join(build, "mendrix"), patch, old, out])
            print("%-36s %9.1f %9.1f %9.1f %9.1f %9s" % (
                build, 1000 * statistics.median(wall), 1000 * statistics.median(cpu),
                1000 * cpu[len(cpu) // 4], statistics.median(peak) / 1024, calls))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
