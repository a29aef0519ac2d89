"""What the Python tests that import a library of audio files share: the
program's database run in a home folder of the test's own, and the views of
a file that a run must keep or change.
"""

import hashlib
import os
import subprocess
import sys


def read(path):
    with open(path, "rb") as f:
        return f.read()


def decoded_md5(path):
    """The md5 of the samples ffmpeg decodes (16-bit little-endian); None
    when ffmpeg decodes nothing."""
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    return hashlib.md5(result.stdout).hexdigest() if result.returncode == 0 and result.stdout else None


def identity(path):
    """Inode, modification time and bytes: a file that was not written
    keeps all three."""
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, read(path)


def database_run(mirafold, home, serato_folder, trace, *options):
    """The program's database run on serato_folder with HOME, the config
    folder and TMPDIR in home, the trace in the file trace, and a cancel port
    that refuses connections: (exit code, standard output, standard error)."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               TMPDIR=os.path.join(home, "tmp"), MIRAFOLD_TRACE=trace, MIRAFOLD_TEST_CANCEL_PORT="9")
    os.makedirs(env["TMPDIR"], exist_ok=True)
    result = subprocess.run([mirafold, *options, "-d:" + serato_folder], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=600, check=False)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def traced(trace):
    """The lines of a run's trace file; none when the run wrote none."""
    if not os.path.exists(trace):
        return []
    with open(trace, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def report(failures, files):
    """The end of a test over files: its failures and exit code 1, or how
    many files were as expected."""
    if failures:
        print("\n".join(["FAILED:"] + failures))
        sys.exit(1)
    print("all %d files as expected" % files)
