#!/usr/bin/python3
"""Imports the WAV fixtures (tests/data/audio/wav, made by
tools/make-wav-fixtures.py, which lists in fixtures.json what an import must
do with each) twice through tests/common/import_runs.py, which checks what
every fixture set must show (a refused file stays byte for byte, is
reported as failed and traced; a written one decodes to the same samples,
is not written again and its track is done; nothing is left beside the
tracks). Here, for a file the program writes, with ffprobe and a chunk walk
of the test's own: ffprobe reads every tag it read before with the same
value, a title from the file's name where there was none, and no tag of a
left-out 'free' chunk; every chunk of the RIFF form but the INFO lists and
'free' chunks is still there, byte for byte and in order; every INFO item of
another program is still stored byte for byte, in order; the INFO lists hold
one 'HVSL' chunk, holding one 'HVCB' that holds one 'data' with a whole
container; the collection file has the title and artist the fixture list
gives and the cue points of its container and Serato's markers.

    /usr/bin/python3 tests/tags/formats/wav/wav_oracle_test.py MIRAFOLD
"""

import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from import_runs import collection_faults, container_nest_fault, import_fixtures  # noqa: E402
from tool_scripts import tool  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "data", "audio", "wav")

chunks = tool("riff_chunks.py")

# The INFO items the program manages; every other one belongs to another
# program and stays.
MANAGED = {b"INAM", b"IPRD", b"IART", b"IGNR", b"ICMT", b"trkn", b"HVSL"}
# Tags ffprobe makes of INFO chunks a write may change or leave out.
CHANGING_TAGS = {"HVSL", "free"}


def ffprobe_tags(path):
    """The tags ffprobe reads from the file; bytes that are no UTF-8 kept as
    surrogates, so a value is compared byte for byte."""
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        return None
    return json.loads(result.stdout.decode("utf-8", "surrogateescape")).get("format", {}).get("tags", {})


def is_info(chunk):
    return chunk.kind == b"LIST" and chunk.form == b"INFO"


class Layout:
    """The file as the chunk walk sees it. A file that does not walk (a size
    that lies) raises ChunkError."""

    def __init__(self, data):
        root = chunks.parse(data)
        self.riff = root.find(b"RIFF")
        if self.riff is None or self.riff.form != b"WAVE" or len(root.children) != 1:
            raise chunks.ChunkError("not one RIFF form of type WAVE: %r" % root.children)
        top = self.riff.children
        self.kept = [(c.kind, chunks.stored_bytes(data, c)) for c in top if c.kind != b"free" and not is_info(c)]
        items = [item for c in top if is_info(c) for item in c.children]
        self.foreign = [chunks.stored_bytes(data, i) for i in items if i.kind not in MANAGED and i.kind != b"free"]
        self.containers = [i for i in items if i.kind == b"HVSL"]
        self.info_lists = sum(1 for c in top if is_info(c))


def written_faults(entry, before, layout, runs):
    path, name = entry["path"], entry["name"]
    if layout.kept != before.layout.kept:
        changed = [old[0] for old, new in zip(before.layout.kept, layout.kept) if old != new]
        yield "the form's chunks other than INFO and free are %r, before %r; changed: %r" % (
            [c for c, _ in layout.kept], [c for c, _ in before.layout.kept], changed)
    if layout.foreign != before.layout.foreign:
        yield "INFO items of other programs no longer stored as they were: %r, before %r" % (
            [i[:4] for i in layout.foreign], [i[:4] for i in before.layout.foreign])
    fault = container_nest_fault(layout.containers, "%d INFO lists" % layout.info_lists)
    if fault:
        yield fault

    # What ffprobe reads: as before, and a title from the file's name where
    # there was none; a left-out 'free' chunk and the container are no tags
    # to compare.
    tags = ffprobe_tags(path)
    if tags is None:
        yield "ffprobe cannot read the written file"
        return
    expected = {k: v for k, v in before.tags.items() if k not in CHANGING_TAGS}
    expected.setdefault("title", os.path.splitext(name)[0])
    found = {k: v for k, v in tags.items() if k != "HVSL"}
    for key in sorted(set(expected) | set(found)):
        if expected.get(key) != found.get(key):
            yield "ffprobe reads %s %r, before %r" % (key, found.get(key), expected.get(key))
    yield from collection_faults(entry, runs, entry["title"], entry["artist"])


def main():
    import_fixtures(os.path.abspath(sys.argv[1]), FIXTURES, Layout, ffprobe_tags, written_faults)


if __name__ == "__main__":
    main()
