#!/usr/bin/env python3
"""Whole runs of Mendrix beside the peer appliers, side by side in one run.

Pairs: a JavaScript file, a native binary and a package tree from the npm registry, and synthetic
files (256 MiB; more with --sizes). Peers: xdelta3 -d, bspatch and zstd -d --patch-from, installed
from Debian when missing; on a tree they work on a tar of it. Every run starts from a warm page
cache; its output is checked byte for byte afterwards. A peer's timed run ends with `sync FILE`, as
Mendrix flushes what it writes; the peer's time without that flush is printed beside. Mendrix runs
in place (on a fresh copy of the old file or tree, made before the clock starts) and to a new path.
For each run: the median wall time of --runs runs, the bytes read and written through system calls
(/proc/PID/io, rchar and wchar) as multiples of the result's size, and the peak resident memory.
With --strace, the system calls of Mendrix's runs are counted too. Mendrix's work directory is on
the targets' file system, or with --work-files in DIR (say, a tmpfs, where many systems keep /tmp).

Usage: bench/peers_bench.py [--runs N] [--sizes MiB,...] [--strace] [--work-files DIR] BUILD...
Each BUILD holds mendrix and mendrix-make; every build applies the patches the last one made.
"""
import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

NPM_PAIRS = {
    # name: (package, old version, new version, file inside the package or None for the tree)
    "9 MB JavaScript file": ("typescript", "5.4.2", "5.4.5", "lib/typescript.js"),
    "10 MB native binary": ("@esbuild/linux-x64", "0.20.1", "0.20.2", "bin/esbuild"),
    "package tree": ("typescript", "5.4.2", "5.4.5", None),
}
PEERS = ("xdelta3", "bsdiff", "zstd")
# bsdiff needs about 17 times the old file's size to make a patch; larger pairs go without it.
BSDIFF_LIMIT = 64 << 20


def install_peers():
    missing = [p for p, tool in zip(PEERS, ("xdelta3", "bspatch", "zstd")) if not shutil.which(tool)]
    if missing:
        subprocess.run(["apt-get", "update"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["apt-get", "install", "-y", *missing], check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                       stdout=subprocess.DEVNULL)


def fetch_npm(work, package, version):
    """The package's tree, unpacked from the tarball the npm registry serves."""
    target = os.path.join(work, "npm", package.replace("/", "_") + "-" + version)
    if not os.path.isdir(target):
        os.makedirs(target)
        name = subprocess.run(["npm", "pack", "--silent", package + "@" + version], cwd=target,
                              check=True, capture_output=True, text=True).stdout.split()[-1]
        with tarfile.open(os.path.join(target, name)) as tar:
            tar.extractall(target, filter="data")
        os.remove(os.path.join(target, name))
    return os.path.join(target, "package")


def write_synthetic_pair(work, mib):
    """An old file of random bytes and a new one with an edit in every 64 KiB, an inserted block
    in every 4 MiB and a dropped one in every 16 MiB; written piece by piece, in constant memory."""
    old_path = os.path.join(work, "synthetic-%d-old.bin" % mib)
    new_path = os.path.join(work, "synthetic-%d-new.bin" % mib)
    rng = random.Random(mib)
    with open(old_path, "wb") as old, open(new_path, "wb") as new:
        for i in range(mib):
            piece = rng.randbytes(1 << 20)
            old.write(piece)
            edited = bytearray(piece)
            for at in range(0, 1 << 20, 64 << 10):
                spot = at + rng.randrange((64 << 10) - 64)
                edited[spot:spot + 16] = rng.randbytes(16)
            if i % 4 == 1:
                edited[5000:5000] = rng.randbytes(30000)
            if i % 16 == 7:
                del edited[200000:260000]
            new.write(edited)
    return old_path, new_path


def tar_of(tree, path):
    if not os.path.exists(path):
        subprocess.run(["tar", "-cf", path, "-C", tree, "."], check=True)
    return path


def warm(*paths):
    for path in paths:
        if os.path.isdir(path):
            subprocess.run(["tar", "-cf", "/dev/null", "-C", path, "."], check=True)
        else:
            with open(path, "rb") as f:
                while f.read(1 << 24):
                    pass


# The benchmark's own directory, on the targets' file system.
BENCH_WORK = None


def measured(command, cwd=None):
    """Runs the command: (seconds, bytes read, bytes written, peak KiB). The bytes are those of the
    command and every child it waited for."""
    # Through time(1): a child forked from this interpreter would count the interpreter's memory.
    peak_file = os.path.join(BENCH_WORK, "peak")
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file, *command], cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stderr = child.stderr.read()
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    seconds = time.perf_counter() - start
    io = {}
    with open("/proc/%d/io" % child.pid) as f:
        for line in f:
            key, value = line.split(":")
            io[key] = int(value)
    _, status, _ = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (child.returncode, " ".join(command),
                                         stderr.decode(errors="replace")))
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return seconds, io["rchar"], io["wchar"], peak


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def same_tree(a, b, backup="Backup"):
    if os.path.isfile(a):
        return filecmp.cmp(a, b, shallow=False)
    for root, dirs, files in os.walk(b):
        rel = os.path.relpath(root, b)
        for name in files:
            if not filecmp.cmp(os.path.join(root, name), os.path.join(a, rel, name), shallow=False):
                return False
    count_a = sum(len(f) for r, d, f in os.walk(a) if backup not in r.split(os.sep))
    count_b = sum(len(f) for r, d, f in os.walk(b))
    return count_a == count_b


class Pair:
    def __init__(self, name, old, new, work):
        self.name, self.old, self.new, self.work = name, old, new, work
        self.tree = os.path.isdir(old)
        # The peers work on files: a tree goes to them as a tar.
        self.old_file = tar_of(old, os.path.join(work, "old.tar")) if self.tree else old
        self.new_file = tar_of(new, os.path.join(work, "new.tar")) if self.tree else new
        self.size = os.path.getsize(self.new_file) if not self.tree else sum(
            os.path.getsize(os.path.join(r, f)) for r, d, fs in os.walk(new) for f in fs)


def make_patches(pair, maker):
    w, old, new = pair.work, pair.old_file, pair.new_file
    patches = {}
    # A tree patch carries its unchanged files too: applied to a new path, it must give the whole
    # tree, as the peers' tar does.
    kind = ["--keep-unchanged"] if pair.tree else ["--single"]
    # The maker's default body is one zstd frame, where that is smaller; --plain keeps it as it is.
    patches["mendrix"] = os.path.join(w, "mendrix.pat")
    subprocess.run([maker, *kind, "-o", patches["mendrix"], pair.new, pair.old], check=True,
                   stdout=subprocess.DEVNULL)
    patches["mendrix plain"] = os.path.join(w, "mendrix-plain.pat")
    subprocess.run([maker, *kind, "--plain", "-o", patches["mendrix plain"], pair.new, pair.old],
                   check=True, stdout=subprocess.DEVNULL)
    patches["xdelta3"] = os.path.join(w, "xdelta3.vcdiff")
    subprocess.run(["xdelta3", "-e", "-9", "-f", "-B", str(max(1 << 24, os.path.getsize(old))),
                    "-s", old, new, patches["xdelta3"]], check=True)
    if os.path.getsize(old) <= BSDIFF_LIMIT:
        patches["bspatch"] = os.path.join(w, "bsdiff.patch")
        subprocess.run(["bsdiff", old, new, patches["bspatch"]], check=True)
    patches["zstd"] = os.path.join(w, "zstd.patch")
    level = "-19" if os.path.getsize(old) <= BSDIFF_LIMIT else "-3"
    subprocess.run(["zstd", "-q", "-f", level, "--long=31", "--patch-from=" + old, new, "-o",
                    patches["zstd"]], check=True, stderr=subprocess.DEVNULL)
    return patches


def peer_command(tool, pair, patch, out):
    if tool == "xdelta3":
        return ["xdelta3", "-d", "-f", "-B", str(max(1 << 24, os.path.getsize(pair.old_file))),
                "-s", pair.old_file, patch, out]
    if tool == "bspatch":
        return ["bspatch", pair.old_file, out, patch]
    if tool == "cp":
        return ["cp", pair.new_file, out]
    return ["zstd", "-q", "-d", "-f", "--long=31", "--patch-from=" + pair.old_file, patch, "-o", out]


def median_run(runs, prepare, command, check):
    results = []
    for _ in range(runs):
        prepare()
        os.sync()
        results.append(measured(command()))
        check()
    return tuple(statistics.median(r[i] for r in results) for i in range(4))


def bench_pair(pair, builds, runs, strace):
    patches = make_patches(pair, os.path.join(builds[-1], "mendrix-make"))
    out = os.path.join(pair.work, "out")
    rows = [("patch bytes", ", ".join("%s %d" % (tool, os.path.getsize(path))
                                      for tool, path in patches.items()), None)]
    warm(pair.old, pair.new, pair.old_file, pair.new_file, *patches.values())

    def check_file():
        if not filecmp.cmp(out, pair.new_file, shallow=False):
            sys.exit("wrong output")

    for tool in ("xdelta3", "bspatch", "zstd", "cp"):
        if tool != "cp" and tool not in patches:
            continue
        command = peer_command(tool, pair, patches.get(tool), out)
        bare = median_run(runs, lambda: remove(out), lambda: command, check_file)
        # The same run with its output flushed, timed as one: the tool, then sync of its file.
        flushed = median_run(runs, lambda: remove(out),
                             lambda: ["sh", "-c", '"$@" && sync "$0"', out, *command], check_file)
        rows.append((tool, flushed, bare[0]))

    target = os.path.join(pair.work, "target")
    for build, body in ((b, body) for b in builds for body in ("", " plain")):
        mendrix = os.path.join(build, "mendrix")
        patch = patches["mendrix" + body]
        label = ("mendrix" if len(builds) == 1 else "mendrix " + os.path.basename(build)) + body
        leaf = "" if pair.tree else os.path.basename(pair.old)

        def fresh_copy():
            remove(target)
            if pair.tree:
                shutil.copytree(pair.old, target, symlinks=True)
            else:
                os.makedirs(target)
                shutil.copy2(pair.old, os.path.join(target, leaf))

        def check_target(path):
            if not same_tree(path, pair.new):
                sys.exit("wrong result of " + mendrix)

        in_place = os.path.join(target, leaf) if leaf else target
        placed = median_run(runs, fresh_copy, lambda: [mendrix, patch, in_place],
                            lambda: check_target(in_place))
        rows.append((label + " in place", placed, None))
        new_path = os.path.join(pair.work, "new-path")
        moved = median_run(runs, lambda: remove(new_path),
                           lambda: [mendrix, patch, pair.old, new_path],
                           lambda: check_target(new_path))
        rows.append((label + " to a new path", moved, None))
        if strace:
            for what, prepare, command in (
                    ("in place", fresh_copy, [mendrix, patch, in_place]),
                    ("to a new path", lambda: remove(new_path),
                     [mendrix, patch, pair.old, new_path])):
                prepare()
                counts = os.path.join(pair.work, "strace")
                subprocess.run(["strace", "-f", "-c", "-o", counts, *command],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=True)
                rows.append(("  system calls " + what, syscall_summary(counts), None))
    return rows


def syscall_summary(path):
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    total = sum(calls.values())
    top = sorted(calls.items(), key=lambda kv: -kv[1])[:6]
    return "%d calls: " % total + ", ".join("%s %d" % kv for kv in top)


def print_rows(pair, rows):
    print("\n== %s (result %.1f MB)" % (pair.name, pair.size / 1e6))
    peers = [r[1][0] for r in rows if r[0] in ("xdelta3", "bspatch", "zstd")]
    best = min(peers)
    copy = next(r[1][0] for r in rows if r[0] == "cp")
    print("%-30s %9s %9s %7s %7s %9s %9s %6s %6s %9s" % (
        "run", "seconds", "no flush", "÷ peer", "÷ cp", "read MB", "write MB", "read×",
        "write×", "peak MiB"))
    for label, figures, bare in rows:
        if isinstance(figures, str):
            print("%-30s %s" % (label, figures))
            continue
        seconds, read, written, peak = figures
        print("%-30s %9.3f %9s %7.2f %7.2f %9.1f %9.1f %6.2f %6.2f %9.1f" % (
            label, seconds, "%.3f" % bare if bare is not None else "", seconds / best,
            seconds / copy, read / 1e6, written / 1e6, read / pair.size, written / pair.size,
            peak / 1024))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="256", help="synthetic pairs, MiB, comma-separated")
    parser.add_argument("--pairs", default="npm,synthetic", help="npm, synthetic or both")
    parser.add_argument("--strace", action="store_true")
    parser.add_argument("--work-files", help="the directory of Mendrix's work files")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    install_peers()
    global BENCH_WORK
    work = BENCH_WORK = tempfile.mkdtemp(prefix="peers-bench.")
    os.environ["TMPDIR"] = tempfile.mkdtemp(prefix="peers-bench-tmp.", dir=args.work_files or work)
    try:
        pairs = []
        if "npm" in args.pairs:
            for name, (package, old, new, inside) in NPM_PAIRS.items():
                old_tree, new_tree = fetch_npm(work, package, old), fetch_npm(work, package, new)
                pair_work = os.path.join(work, "pair-%d" % len(pairs))
                os.makedirs(pair_work)
                if inside:
                    pairs.append((name, os.path.join(old_tree, inside),
                                  os.path.join(new_tree, inside), pair_work))
                else:
                    pairs.append((name, old_tree, new_tree, pair_work))
        if "synthetic" in args.pairs:
            for mib in (int(s) for s in args.sizes.split(",") if s):
                pair_work = os.path.join(work, "pair-%d" % len(pairs))
                os.makedirs(pair_work)
                old, new = write_synthetic_pair(pair_work, mib)
                pairs.append(("%d MiB synthetic file" % mib, old, new, pair_work))
        print("builds: " + " ".join(builds))
        for name, old, new, pair_work in pairs:
            pair = Pair(name, old, new, pair_work)
            print_rows(pair, bench_pair(pair, builds, args.runs, args.strace))
            sys.stdout.flush()
            remove(pair_work)
    finally:
        shutil.rmtree(os.environ["TMPDIR"], ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
