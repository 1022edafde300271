#!/usr/bin/env python3
"""Builds side by side on one file pair, in alternating runs.

The last build makes a single-file patch of the pair, compressed and --plain; every build applies
each of them in place (on a fresh copy of the old file, made before the clock starts) and to a new
path, in rounds that take the builds in turn, in the opposite order every other round, so that a
shared machine's load falls on all of them alike. For each run: the median wall time, the bytes
read through system calls (/proc/PID/io rchar) as a multiple of the result's size, and the median
peak resident memory. The pair is copied first and never changed; every result is checked byte for
byte.

Usage: bench/file_pair_bench.py [--runs N] OLD NEW BUILD...
Each BUILD holds mendrix and mendrix-make.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import sys
import subprocess
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers_bench import measured, remove, warm  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    try:
        os.environ["TMPDIR"] = os.path.join(work, "tmp")
        os.makedirs(os.environ["TMPDIR"])
        old, new = os.path.join(work, "old"), os.path.join(work, "new")
        shutil.copyfile(args.old, old)
        shutil.copyfile(args.new, new)
        maker = os.path.join(args.builds[-1], "mendrix-make")
        patches = {}
        for body, options in (("compressed", []), ("plain", ["--plain"])):
            patches[body] = os.path.join(work, body + ".pat")
            subprocess.run([maker, *options, "-o", patches[body], "--single", new, old],
                           check=True, stdout=subprocess.DEVNULL)
        warm(old, new, *patches.values())
        target, out = os.path.join(work, "target"), os.path.join(work, "out")
        results = {}
        for round_number in range(args.runs):
            builds = args.builds if round_number % 2 == 0 else args.builds[::-1]
            for build in builds:
                mendrix = os.path.join(build, "mendrix")
                for body, patch in patches.items():
                    for where in ("in place", "to a new path"):
                        remove(out)
                        shutil.copyfile(old, target)
                        result = target if where == "in place" else out
                        command = [mendrix, patch, target] + ([] if result == target else [out])
                        figures = measured(command)
                        if not filecmp.cmp(result, new, shallow=False):
                            sys.exit("wrong result of " + mendrix)
                        results.setdefault((build, body, where), []).append(figures)
        size = os.path.getsize(new)
        print("result %.1f MB, %d runs each" % (size / 1e6, args.runs))
        print("%-40s %9s %9s %7s %9s" % ("run", "seconds", "read MB", "read×", "peak MiB"))
        for (build, body, where), runs in results.items():
            seconds, read, _, peak = (statistics.median(r[i] for r in runs) for i in range(4))
            print("%-40s %9.3f %9.1f %7.3f %9.1f" % (
                "%s %s %s" % (os.path.basename(os.path.normpath(build)), body, where), seconds,
                read / 1e6, read / size, peak / 1024))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
