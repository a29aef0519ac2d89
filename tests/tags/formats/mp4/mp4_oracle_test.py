#!/usr/bin/python3
"""Imports the MP4 fixtures (tests/data/audio/mp4, made by
tools/make-mp4-fixtures.py, which lists in fixtures.json what an import must
do with each) with the built program's database run, twice, and checks every
file with readers we did not write and an atom walk of the test's own:

- a file the program writes: ffmpeg decodes the same samples; mutagen reads
  every item it read before with the same value (covers, freeform items,
  'disk' and every other item the program does not manage among them), and a
  title where there was none; every 'ilst' item of before is still stored
  byte for byte; the program's 'HVSL' item holds one whole container; the
  media data and every chunk's place in it are as before, and so are the
  top-level atoms other than 'moov', 'mdat' and 'free' and the atoms of
  'udta' other than 'meta'; the collection file has mutagen's title and
  artist and Serato's cue points; the second run leaves the file as the
  first left it, same inode and modification time;
- a file the program must refuse: byte for byte as it was through both runs,
  the track reported as failed, and the trace says why.

No run leaves a file beside the tracks (the rewrite's `.NAME.mfXXXXXX`).

    /usr/bin/python3 tests/tags/formats/mp4/mp4_oracle_test.py MIRAFOLD
"""

import collections
import json
import os
import shutil
import struct
import sys
import tempfile

from mutagen import MutagenError
from mutagen.mp4 import MP4

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from import_runs import database_run, decoded_md5, identity, read, report, traced  # noqa: E402
from tool_scripts import tool  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "data", "audio", "mp4")

atoms = tool("mp4_atoms.py")
serato = tool("make-serato-library.py")
svl = tool("svl-summary.py")

CONTAINER_ITEM = b"HVSL"
# The program's failure line for a track it could not import.
FAILED = "error: could not process track: [%s] make sure this track is not opened in another application\n"


def mutagen_items(path):
    """What mutagen reads from the file's 'ilst': key -> values, covers as
    (format, bytes), freeform values as (data type, bytes); empty without
    'ilst'."""
    tags = MP4(path).tags or {}
    items = {}
    for key, values in tags.items():
        if key == "covr":
            values = [(int(v.imageformat), bytes(v)) for v in values]
        elif key.startswith("----:"):
            values = [(int(v.dataformat), bytes(v)) for v in values]
        items[key] = values
    return items


class Layout:
    """The file as the atom walk sees it. A file that does not walk (a size
    that lies, a chunk offset in no 'mdat') raises AtomError."""

    def __init__(self, data):
        self.root = atoms.parse(data)
        self.data = data
        mdats = [a for a in self.root.children if a.kind == b"mdat"]
        self.media = [a.payload for a in mdats]
        # Each chunk as (which mdat, distance into it), table by table.
        self.chunks = [[(mdats.index(mdat), distance) for mdat, distance in table.chunks]
                       for table in self.root.walk() if table.chunks is not None]
        self.others = [self.bytes_of(a) for a in self.root.children if a.kind not in (b"moov", b"mdat", b"free")]
        udta = self.root.find(b"moov", b"udta")
        self.udta_others = [self.bytes_of(a) for a in udta.children if a.kind != b"meta"] if udta else []
        ilst = self.root.find(b"moov", b"udta", b"meta", b"ilst")
        self.items = ilst.children if ilst else []

    def bytes_of(self, atom):
        return self.data[atom.offset:atom.offset + atom.size()]

    def stored_items(self):
        return collections.Counter(self.bytes_of(item) for item in self.items if item.kind != CONTAINER_ITEM)


def container_fault(layout):
    """Why the file's 'HVSL' item is not one 'HVCB' holding one 'data' whose
    payload is a whole container: the root chunk "SOLM" (stored as its id's
    little-endian bytes), a payload size within the atom (the rest zeros, the
    room the container writer keeps, as in the MP3 frame), and the
    checksum (the byte sum of the payload taken with the checksum at 0) that
    the header's first chunk holds, over the payload's size from the count
    field on. None when it is."""
    found = [item for item in layout.items if item.kind == CONTAINER_ITEM]
    if len(found) != 1:
        return "%d 'HVSL' items in ilst" % len(found)
    inner = found[0].children
    if [a.kind for a in inner] != [b"HVCB"] or [a.kind for a in inner[0].children] != [b"data"]:
        return "'HVSL' holds %r" % [(a.kind, [c.kind for c in a.children or []]) for a in inner]
    payload = inner[0].children[0].payload
    if len(payload) < 40 or payload[:4] != b"MLOS" or payload[24:28] != b"SKHC":
        return "the 'data' atom holds no container: %r" % payload[:40]
    size = struct.unpack_from("<I", payload, 4)[0]
    if 12 + size > len(payload) or payload[12 + size:].strip(b"\x00"):
        return "the container's payload of %d bytes in a 'data' atom of %d, not followed by zeros alone" % (
            size, len(payload))
    stored = struct.unpack_from("<I", payload, 36)[0]
    total = sum(payload[8:36]) + sum(payload[40:8 + size])
    if stored != total & 0xFFFFFFFF:
        return "the container's checksum %d, its bytes sum to %d" % (stored, total)
    return None


def expected_cues(entry):
    cues = {int(k): v for k, v in entry.get("cues", {}).items()}
    loops = {int(k): tuple(v) for k, v in entry.get("loops", {}).items()}
    return serato.expected_cues(cues, loops)


class Before:
    """A file as the fixture gave it: its bytes and, for a file the program
    is to write, the decoded samples, mutagen's items and the atom walk."""

    def __init__(self, entry):
        self.data = read(entry["path"])
        if entry["expect"] == "written":
            self.md5 = decoded_md5(entry["path"])
            self.items = mutagen_items(entry["path"])
            self.layout = Layout(self.data)


class Runs:
    """The two runs over the library: their console, the first one's trace
    and collection file, and each file after either run."""

    def __init__(self, mirafold, home, library, entries):
        trace = os.path.join(home, "trace.txt")
        self.codes, self.out, self.err, self.listings = [], [], [], []
        for run in (1, 2):
            code, out, err = database_run(mirafold, home, library.serato, trace if run == 1 else trace + "2")
            print("run %d: exit %d\n%s%s" % (run, code, out, err))
            self.codes.append(code)
            self.out.append(out)
            self.err.append(err)
            self.listings.append(sorted(os.listdir(library.tracks_folder)))
            if run == 1:
                self.first = {e["name"]: identity(e["path"]) for e in entries}
                self.trace = traced(trace)
                self.collection = {e["path"]: e for e in svl.load(
                    os.path.join(library.serato, "Mirafold.svl"))["entries"]}
        self.second = {e["name"]: identity(e["path"]) for e in entries}


def refused_faults(entry, before, runs):
    path, name = entry["path"], entry["name"]
    if runs.first[name][2] != before.data or runs.second[name][2] != before.data:
        yield "a file that must be refused was changed"
    if runs.err[0].count(FAILED % path) != 1:
        yield "the first run does not report the track as failed"
    # The reason is what follows "<format> <read|write> <path>: ".
    reasons = [line.split(" %s: " % path, 1)[1] for line in runs.trace
               if " read %s: " % path in line or " write %s: " % path in line]
    if not any(why in reason for reason in reasons for why in entry["trace"]):
        yield "no trace line says any of %r; traced: %r" % (entry["trace"], reasons)


def written_faults(entry, before, runs):
    path, name = entry["path"], entry["name"]
    written = runs.first[name]
    if written[2] == before.data:
        yield "was not written"
        return
    if runs.second[name] != written:
        yield "the second run wrote the file again"
    if "processing track [%s] ... done\n" % name not in runs.out[0] or path in runs.err[0]:
        yield "the first run does not report the track as done"
    if decoded_md5(path) != before.md5:
        yield "the decoded samples changed"

    try:
        layout = Layout(written[2])
    except atoms.AtomError as error:
        yield "the written file does not walk: %s" % error
        return
    if layout.media != before.layout.media:
        yield "the media data changed"
    if layout.chunks != before.layout.chunks:
        yield "the chunks moved within the media: %r, before %r" % (layout.chunks, before.layout.chunks)
    if layout.others != before.layout.others:
        yield "the top-level atoms other than moov, mdat and free changed"
    if layout.udta_others != before.layout.udta_others:
        yield "the atoms of udta other than meta changed"
    lost = before.layout.stored_items() - layout.stored_items()
    if lost:
        yield "ilst items no longer stored as they were: %r" % [item[4:8] for item in lost]
    fault = container_fault(layout)
    if fault:
        yield fault

    # What mutagen reads: as before, and a title from the file's name where
    # there was none.
    try:
        items = mutagen_items(path)
    except MutagenError as error:
        yield "mutagen cannot read the written file: %r" % error
        return
    expected = dict(before.items)
    expected.setdefault("\xa9nam", [os.path.splitext(name)[0]])
    for key in sorted(set(expected) | set(items)):
        if expected.get(key) != items.get(key):
            yield "mutagen reads %s %r, before %r" % (key, items.get(key), expected.get(key))

    track = runs.collection.get(path)
    if track is None:
        yield "not in the collection file"
        return
    shown = (track["title"], track["artist"], track["cues"])
    wanted = (items.get("\xa9nam", [""])[0], items.get("\xa9ART", [""])[0], expected_cues(entry))
    if shown != wanted:
        yield "the collection file has %r, mutagen and the markers %r" % (shown, wanted)


def main():
    mirafold = os.path.abspath(sys.argv[1])
    with open(os.path.join(FIXTURES, "fixtures.json"), encoding="utf-8") as f:
        entries = json.load(f)
    failures = []
    with tempfile.TemporaryDirectory(prefix="mf-mp4-") as home:
        library = serato.Library(home)
        for entry in entries:
            entry["path"] = os.path.join(os.path.realpath(library.tracks_folder), entry["name"])
            shutil.copyfile(os.path.join(FIXTURES, entry["name"]), entry["path"])
            library.database.append(entry["path"])
        library.write()
        before = {e["name"]: Before(e) for e in entries}
        runs = Runs(mirafold, home, library, entries)

        names = sorted(e["name"] for e in entries)
        for run in (0, 1):
            if runs.codes[run] != 0:
                failures.append("run %d: exit code %d" % (run + 1, runs.codes[run]))
            if runs.listings[run] != names:
                extra = sorted(set(runs.listings[run]) - set(names))
                failures.append("run %d left %r beside the tracks" % (run + 1, extra))
        for entry in entries:
            faults = written_faults if entry["expect"] == "written" else refused_faults
            failures += ["%s: %s" % (entry["name"], fault) for fault in faults(entry, before[entry["name"]], runs)]
    report(failures, len(entries))


if __name__ == "__main__":
    main()
