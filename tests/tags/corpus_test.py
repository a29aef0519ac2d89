#!/usr/bin/python3
"""Imports a library of files tagged the many ways a DJ's library holds them
(tools/make-tag-corpus.py) with the built program, twice, and checks per
file what readers we did not write see:

- a file the program writes: ffmpeg decodes the same samples; every tag value
  mutagen read before reads the same after, but for what the program sets
  (its container, and a title from the file name where there was none); the
  second run leaves it byte for byte as the first left it;
- a file the program must refuse (not what its name says, or a tag it cannot
  read whole): byte for byte as it was, through both runs, and the trace says
  why.

    /usr/bin/python3 tests/tags/corpus_test.py MIRAFOLD
"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from import_runs import database_run, decoded_md5, read, report, traced  # noqa: E402
from tool_scripts import tool  # noqa: E402

DUMP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutagen_dump.py")


serato = tool("make-serato-library.py")
corpus = tool("make-tag-corpus.py")


def tag_values(path):
    """What mutagen reads: key -> sorted values; empty without a tag."""
    result = subprocess.run(["/usr/bin/python3", DUMP, path], stdout=subprocess.PIPE, check=False)
    values = {}
    for line in result.stdout.decode("utf-8").splitlines():
        key, _, value = line.partition("\t")
        values.setdefault(key, []).append(value)
    return {key: sorted(v) for key, v in values.items()}


def stored_frames(path):
    """The frame ids as the file stores them, older versions' ids as they
    are (a reader's view turns version 2.3 tags into 2.4 and drops the frames
    2.4 has not got)."""
    from mutagen import id3
    try:
        tags = id3.ID3(path, translate=False)
    except id3.error:
        return set()
    return {key[:4] for key in tags.keys()}


def same_values(key, old, new):
    """Whether two readings are the same values. A time stamp is the same
    with or without its zero seconds: a version 2.3 tag keeps a date as
    TYER, TDAT and TIME, which readers give to the second."""
    if old is None or new is None or key not in ("TDRC", "TDOR", "TDRL"):
        return old == new
    trim = lambda values: [v[:-3] if len(v) == 19 and v.endswith(":00") else v for v in values]
    return trim(old) == trim(new)


def main():
    mirafold = os.path.abspath(sys.argv[1])
    failures = []

    def fail(name, message):
        failures.append("%s: %s" % (name, message))

    with tempfile.TemporaryDirectory(prefix="mf-corpus-") as home:
        library = serato.Library(home)
        entries = corpus.make(library.tracks_folder)
        for entry in entries:
            entry["path"] = os.path.join(os.path.realpath(library.tracks_folder), entry["name"])
            library.database.append(entry["path"])
        library.write()

        before = {e["name"]: (read(e["path"]), decoded_md5(e["path"]), tag_values(e["path"])) for e in entries}
        trace = os.path.join(home, "trace.txt")
        code, out, err = database_run(mirafold, home, library.serato, trace)
        print("first run: exit %d\n%s%s" % (code, out, err))
        trace_lines = traced(trace)
        first = {e["name"]: read(e["path"]) for e in entries}
        code, out, err = database_run(mirafold, home, library.serato, os.path.join(home, "trace2.txt"))
        print("second run: exit %d" % code)

        for entry in entries:
            name, path = entry["name"], entry["path"]
            old_bytes, old_md5, old_tags = before[name]
            now = read(path)
            if entry["expect"] == "refused":
                if first[name] != old_bytes or now != old_bytes:
                    fail(name, "a file that must be refused was changed")
                reasons = [line for line in trace_lines if path + ":" in line and " write " in line
                           or path + ":" in line and " read " in line]
                if not any(entry["why"] in line for line in reasons):
                    fail(name, "no trace line says %r; traced: %r" % (entry["why"], reasons))
                continue
            if first[name] == old_bytes:
                fail(name, "was not written")
            if now != first[name]:
                fail(name, "the second run changed the file again")
            if old_md5 is None:
                fail(name, "ffmpeg decodes nothing from the file as it was given")
            elif decoded_md5(path) != old_md5:
                fail(name, "the decoded samples changed")
            new_tags = tag_values(path)
            set_by_program = {"PRIV:SOLVANE4"}
            if "TIT2" not in old_tags or old_tags["TIT2"] == ["   "]:
                set_by_program.add("TIT2")
            # A new ID3v2 tag where there was none (an ID3v1 tag shows as
            # "2.1"), or a 2.2 tag, which TagLib cannot write, is 2.4.
            if old_tags.get("version", ["2.1"]) in (["2.1"], ["2.2"]):
                set_by_program.add("version")
            stored = stored_frames(path)
            for kept in entry.get("keeps", []):
                if kept not in stored:
                    fail(name, "the %s frame is no longer stored" % kept)
            for key in sorted(set(old_tags) | set(new_tags)):
                if key in set_by_program:
                    continue
                if same_values(key, old_tags.get(key), new_tags.get(key)):
                    continue
                if old_tags.get(key) != new_tags.get(key):
                    fail(name, "%s read %r before, %r after" % (key, old_tags.get(key), new_tags.get(key)))

    report(failures, len(entries))


if __name__ == "__main__":
    main()
