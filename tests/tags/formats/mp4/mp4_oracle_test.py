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
import os
import sys

from mutagen import MutagenError
from mutagen.mp4 import MP4

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from import_runs import collection_faults, container_nest_fault, import_fixtures  # noqa: E402
from tool_scripts import tool  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "data", "audio", "mp4")

atoms = tool("mp4_atoms.py")

CONTAINER_ITEM = b"HVSL"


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


def written_faults(entry, before, layout, runs):
    path, name = entry["path"], entry["name"]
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
    fault = container_nest_fault([item for item in layout.items if item.kind == CONTAINER_ITEM], "ilst")
    if fault:
        yield fault

    # What mutagen reads: as before, and a title from the file's name where
    # there was none.
    try:
        items = mutagen_items(path)
    except MutagenError as error:
        yield "mutagen cannot read the written file: %r" % error
        return
    expected = dict(before.tags)
    expected.setdefault("\xa9nam", [os.path.splitext(name)[0]])
    for key in sorted(set(expected) | set(items)):
        if expected.get(key) != items.get(key):
            yield "mutagen reads %s %r, before %r" % (key, items.get(key), expected.get(key))
    yield from collection_faults(entry, runs, items.get("\xa9nam", [""])[0], items.get("\xa9ART", [""])[0])


def main():
    import_fixtures(os.path.abspath(sys.argv[1]), FIXTURES, Layout, mutagen_items, written_faults)


if __name__ == "__main__":
    main()
