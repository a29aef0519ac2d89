#!/usr/bin/python3
"""The import speed benchmark: the program's database run over a library
that looks like a DJ's, against the floors it is judged by.

    /usr/bin/python3 bench/import_speed.py [--program PATH] [--dir DIR]
        [--tracks 300] [--min-mb 7] [--max-mb 12] [--album-tracks 10]
        [--runs 3] [--perf FOLDER] [--no-drop-caches] [--json FILE]

The library is made once by tools/make-realistic-library.py into DIR/pristine
(default build/rel/bench/import-speed) and kept; it is made again when the
parameters differ. Every run works on fresh copies of it; the pristine files
are never touched.

Each of --runs runs, in this order (the page cache dropped before each timed
step where the process may: `sync`, then 3 into /proc/sys/vm/drop_caches):

1. copy baseline, on the real disk: a fresh copy of the library in DIR/disk;
   then for every track, in the library's order, the file is copied to a new
   file beside it (".NAME.copy", O_EXCL, 1 MiB reads and writes), that file
   is fsynced and closed, and renamed over the track: what a safe replacement
   does, with one fsync per file and no sync of the folder;
2. first import, on the same copy (the baseline left the bytes as they were):
   the program's database run;
3. re-run: the database run again over the files as the first import left
   them, which already carry what the program writes;
4. on a tmpfs (one mounted for the benchmark as root, else /dev/shm): a fresh
   copy, the program's database run; a fresh copy, bench/import_mutagen.py
   (mutagen and Pillow) over the same files.

The program runs as a user would start it, its own process with HOME,
XDG_CONFIG_HOME and TMPDIR in the run's folder (on the disk or the tmpfs),
MIRAFOLD_TEST_CANCEL_PORT on a port that refuses connections; its peak
resident memory and CPU time come from wait4. A run that does not end with
exit code 0, a collection file and every track "done" stops the benchmark.

Printed: the median of each step over the runs, per track, and the three
ratios the issue sets goals for: first import / copy baseline (<= 1.3),
re-run / copy baseline (<= 0.2), program / mutagen script on the tmpfs
(<= 0.5). Every run's numbers go to DIR/results.json (or --json).

--perf FOLDER: after the timed runs, a first import and a re-run once more
under `perf record` (caches dropped first), the top functions of each shown
by `perf report`; the data stay in FOLDER.
"""

import argparse
import contextlib
import importlib.util
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "bench", "import_mutagen.py")
COPY_BUFFER = 1 << 20
DONE = " ... done"


def _generator():
    path = os.path.join(ROOT, "tools", "make-realistic-library.py")
    spec = importlib.util.spec_from_file_location("make_realistic_library", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


generator = _generator()


class BenchError(Exception):
    pass


# --- the machine -------------------------------------------------------------


class PageCache:
    """Drops the page cache before a timed step, where the process may."""

    def __init__(self, wanted):
        self.wanted = wanted
        self.permitted = wanted and self._drop()

    @staticmethod
    def _drop():
        os.sync()
        try:
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
            return True
        except OSError:
            return False

    def drop(self):
        os.sync()
        if self.permitted:
            self._drop()


@contextlib.contextmanager
def tmpfs_folder(parent, size_bytes):
    """A folder on a tmpfs: one mounted here for the benchmark when root may
    mount, else a folder under /dev/shm. Yields (folder, how)."""
    mount_point = os.path.join(parent, "tmpfs")
    os.makedirs(mount_point, exist_ok=True)
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=%d,mode=0700" % size_bytes, "mirafold-bench", mount_point],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    folder = mount_point if mounted else tempfile.mkdtemp(prefix="mirafold-import-speed-", dir="/dev/shm")
    try:
        yield folder, ("tmpfs mounted at " + mount_point) if mounted else ("/dev/shm (" + folder + ")")
    finally:
        if mounted:
            subprocess.run(["umount", mount_point], check=False)
        else:
            shutil.rmtree(folder, ignore_errors=True)


# --- the library and its copies ----------------------------------------------


def library(base, params):
    """The pristine library in base/pristine, made when missing or made with
    other parameters; its summary."""
    pristine = os.path.join(base, "pristine")
    summary_file = os.path.join(pristine, "library.json")
    if os.path.exists(summary_file):
        with open(summary_file, encoding="utf-8") as f:
            summary = json.load(f)
        if summary["parameters"] == params:
            return pristine, summary
    shutil.rmtree(pristine, ignore_errors=True)
    print("making the library in %s ..." % pristine, flush=True)
    start = time.perf_counter()
    summary = generator.make_library(pristine, params["tracks"], params["min_mb"], params["max_mb"],
                                     params["album_tracks"], params["seed"])
    print("  %.0f s" % (time.perf_counter() - start), flush=True)
    return pristine, summary


class Sandbox:
    """A fresh copy of the library's tracks with its own Serato files, and
    the folders the program's run needs, under folder."""

    def __init__(self, folder, pristine, summary):
        self.folder = folder
        self.pristine = pristine
        self.summary = summary
        self.home = os.path.join(folder, "home")
        self.config = os.path.join(folder, "config")
        self.tmp = os.path.join(folder, "tmp")
        self.tracks_folder = os.path.join(self.home, "Music", "Tracks")
        self.collection = os.path.join(self.home, "Music", "ScratchLIVE", "Mirafold.svl")
        self.tracks = [os.path.join(self.tracks_folder, t["path"]) for t in summary["tracks"]]

    def fresh(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.config)
        os.makedirs(self.tmp)
        shutil.copytree(os.path.join(self.pristine, "Music", "Tracks"), self.tracks_folder)
        generator.write_serato_files(self.home, self.summary)


# --- the timed steps ---------------------------------------------------------


def copy_baseline(paths):
    """Every file copied to a new file beside it, fsynced, renamed over it."""
    for path in paths:
        folder, name = os.path.split(path)
        temp = os.path.join(folder, "." + name + ".copy")
        source = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            target = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644)
            try:
                while True:
                    chunk = os.read(source, COPY_BUFFER)
                    if not chunk:
                        break
                    view = memoryview(chunk)
                    while view:
                        view = view[os.write(target, view):]
                os.fsync(target)
            finally:
                os.close(target)
        finally:
            os.close(source)
        os.rename(temp, path)


def timed(args, env, cwd, log, wrapper=()):
    """Runs args (after wrapper, if any); (seconds, exit code, peak RSS KiB,
    CPU seconds). The peak comes from GNU time started between: a child
    forked from this Python process would count the interpreter's own
    resident memory as its peak."""
    peak_file = log + ".peak"
    with open(log, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(list(wrapper) + ["/usr/bin/time", "-f", "%M", "-o", peak_file] + args,
                                env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        took = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])   # "Command exited with non-zero status N" may come first
    return took, proc.returncode, peak, usage.ru_utime + usage.ru_stime


def run_program(program, box, log, wrapper=()):
    # The cancel channel gets a bound socket that does not listen: its
    # connection is refused at once and no other run's listener is met.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as refusing:
        refusing.bind(("127.0.0.1", 0))
        env = dict(os.environ)
        env.pop("MIRAFOLD_TRACE", None)
        env.update({"HOME": box.home, "XDG_CONFIG_HOME": box.config, "TMPDIR": box.tmp,
                    "MIRAFOLD_TEST_CANCEL_PORT": str(refusing.getsockname()[1])})
        took, code, rss, cpu = timed([program], env, box.home, log, wrapper)
    with open(log, encoding="utf-8", errors="replace") as f:
        done = sum(1 for line in f if line.startswith("processing track [") and line.rstrip().endswith(DONE))
    if code != 0 or not os.path.exists(box.collection) or done != len(box.tracks):
        raise BenchError("the run logged in %s ended with exit code %d, %s collection file, %d of %d tracks done"
                         % (log, code, "a" if os.path.exists(box.collection) else "no", done, len(box.tracks)))
    return {"seconds": took, "cpu_seconds": cpu, "peak_rss_kib": rss}


def run_script(box, log):
    took, code, rss, cpu = timed(["/usr/bin/python3", SCRIPT, box.tracks_folder], dict(os.environ), box.home, log)
    if code != 0:
        raise BenchError("bench/import_mutagen.py failed, see " + log)
    return {"seconds": took, "cpu_seconds": cpu, "peak_rss_kib": rss}


def one_run(index, program, disk, ram, cache, logs):
    result = {}
    disk.fresh()
    cache.drop()
    start = time.perf_counter()
    copy_baseline(disk.tracks)
    result["copy"] = {"seconds": time.perf_counter() - start}
    cache.drop()
    result["first_import"] = run_program(program, disk, os.path.join(logs, "first-import-%d.log" % index))
    cache.drop()
    result["rerun"] = run_program(program, disk, os.path.join(logs, "rerun-%d.log" % index))
    ram.fresh()
    result["tmpfs_program"] = run_program(program, ram, os.path.join(logs, "tmpfs-program-%d.log" % index))
    ram.fresh()
    result["tmpfs_script"] = run_script(ram, os.path.join(logs, "tmpfs-script-%d.log" % index))
    return result


def profile(program, disk, cache, folder, logs):
    """A first import and a re-run under perf record; their top functions."""
    os.makedirs(folder, exist_ok=True)
    disk.fresh()
    for step in ("first-import", "rerun"):
        cache.drop()
        data = os.path.join(folder, step + ".perf.data")
        run_program(program, disk, os.path.join(logs, "perf-%s.log" % step),
                    wrapper=("perf", "record", "-q", "-F", "999", "-o", data, "--"))
        print("\n--- perf: %s (%s) ---" % (step, data))
        for sort, limit in (("dso", "0.5"), ("dso,symbol", "0.7")):
            report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", sort,
                                     "--percent-limit", limit], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True, check=False).stdout
            with open(os.path.join(folder, "%s.%s.txt" % (step, sort.replace(",", "-"))), "w") as f:
                f.write(report)
            # Each line without the empty columns perf pads it with.
            print("\n".join(re.sub(r"(\s+-)*\s*$", "", line) for line in report.splitlines()
                            if line.strip() and line[0] != "#"))


# --- the report --------------------------------------------------------------

STEPS = [("copy", "copy baseline (copy beside, fsync, rename), disk"),
         ("first_import", "first import, disk"),
         ("rerun", "re-run, disk"),
         ("tmpfs_program", "program, tmpfs"),
         ("tmpfs_script", "mutagen + Pillow script, tmpfs")]
RATIOS = [("first import / copy baseline", "first_import", "copy", 1.3),
          ("re-run / copy baseline", "rerun", "copy", 0.2),
          ("program / mutagen script, tmpfs", "tmpfs_program", "tmpfs_script", 0.5)]


def medians(runs):
    return {key: statistics.median(run[key]["seconds"] for run in runs) for key, _ in STEPS}


def report(runs, tracks, megabytes):
    median = medians(runs)
    print("\n%d tracks, %.0f MB; median of %d runs" % (tracks, megabytes, len(runs)))
    print("%-52s %9s %11s %s" % ("step", "median s", "ms/track", "runs (s)"))
    for key, label in STEPS:
        print("%-52s %9.2f %11.2f %s" % (label, median[key], median[key] / tracks * 1000,
                                        " ".join("%.2f" % run[key]["seconds"] for run in runs)))
    cpu = {}
    for key in ("first_import", "rerun", "tmpfs_program", "tmpfs_script"):
        cpu[key] = statistics.median(run[key]["cpu_seconds"] for run in runs)
        print("%-52s peak RSS %.1f MiB, CPU %.2f s (median)" % (
            dict(STEPS)[key], max(run[key]["peak_rss_kib"] for run in runs) / 1024, cpu[key]))
    ratios = {}
    print()
    for label, top, bottom, goal in RATIOS:
        ratios[label] = median[top] / median[bottom]
        print("ratio %-36s %6.2f   (goal <= %.1f: %s)" % (label, ratios[label], goal,
                                                         "met" if ratios[label] <= goal else "not met"))
    # On a busy machine wall time also counts waiting for a CPU; the CPU
    # times of the tmpfs pair show what each side costs.
    print("      %-36s %6.2f   (CPU time, for reference)" % ("program / mutagen script, tmpfs",
                                                             cpu["tmpfs_program"] / cpu["tmpfs_script"]))
    return median, ratios


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "rel", "src", "importer", "mirafold"))
    parser.add_argument("--dir", default=os.path.join(ROOT, "build", "rel", "bench", "import-speed"))
    parser.add_argument("--tracks", type=int, default=300)
    parser.add_argument("--min-mb", type=float, default=7.0)
    parser.add_argument("--max-mb", type=float, default=12.0)
    parser.add_argument("--album-tracks", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--perf", metavar="FOLDER")
    parser.add_argument("--no-drop-caches", action="store_true", help="leave the page cache alone")
    parser.add_argument("--json", help="where the results go (default DIR/results.json)")
    args = parser.parse_args(argv)
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        parser.error("no program at %s (build it: see DEVELOPING.md, Benchmarks)" % program)
    base = os.path.abspath(args.dir)
    params = {"tracks": args.tracks, "min_mb": args.min_mb, "max_mb": args.max_mb,
              "album_tracks": args.album_tracks, "seed": args.seed}

    pristine, summary = library(base, params)
    library_bytes = sum(t["bytes"] for t in summary["tracks"])
    logs = os.path.join(base, "logs")
    os.makedirs(logs, exist_ok=True)
    cache = PageCache(not args.no_drop_caches)
    load_before = os.getloadavg()
    runs = []
    # Room for the tracks, the copy the program writes beside one of them,
    # and the tmpfs step's working folder.
    with tmpfs_folder(base, library_bytes * 2 + (512 << 20)) as (ram_folder, ram_how):
        disk = Sandbox(os.path.join(base, "disk"), pristine, summary)
        ram = Sandbox(os.path.join(ram_folder, "run"), pristine, summary)
        print("program: %s\nlibrary: %s (%d tracks, %.0f MB)\ndisk runs: %s\ntmpfs runs: %s\npage cache: %s"
              % (program, pristine, len(summary["tracks"]), library_bytes / 1e6, disk.folder, ram_how,
                 "dropped before each step" if cache.permitted else
                 "left alone (--no-drop-caches)" if args.no_drop_caches else
                 "NOT dropped: writing /proc/sys/vm/drop_caches was not permitted"), flush=True)
        for i in range(args.runs):
            runs.append(one_run(i + 1, program, disk, ram, cache, logs))
            print("run %d: %s" % (i + 1, ", ".join("%s %.2f s" % (k, v["seconds"]) for k, v in runs[-1].items())),
                  flush=True)
        shutil.rmtree(ram.folder, ignore_errors=True)
    load_after = os.getloadavg()
    median, ratios = report(runs, len(summary["tracks"]), library_bytes / 1e6)
    print("load average (1, 5, 15 min) before %s, after %s, %d CPUs" % (
        " ".join("%.2f" % x for x in load_before), " ".join("%.2f" % x for x in load_after), os.cpu_count()))
    if args.perf:
        profile(program, disk, cache, os.path.abspath(args.perf), logs)
    results = {"program": program, "library": pristine, "parameters": params, "library_bytes": library_bytes,
               "caches_dropped": cache.permitted, "tmpfs": ram_how, "runs": runs, "medians": median,
               "ratios": ratios, "load_before": load_before, "load_after": load_after}
    with open(args.json or os.path.join(base, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print("import_speed: " + str(e), file=sys.stderr)
        sys.exit(1)
