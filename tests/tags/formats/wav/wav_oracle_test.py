#!/usr/bin/python3
"""Imports the WAV fixtures (tests/data/audio/wav, made by
tools/make-wav-fixtures.py, which lists in fixtures.json what an import must
do with each) twice through tests/common/import_runs.py, which checks what
every fixture set must show (a refused file stays byte for byte, is
reported as failed and traced; a written one decodes to the same samples,
is not written again and its track is done; nothing is left beside the
tracks). Here, for a file the program writes, with ffprobe, mutagen,
exiftool and a chunk walk of the test's own: ffprobe reads every tag of
the INFO list it read before with the same value, a title from the file's
name where there was none, no tag of a left-out 'free' chunk, and the
title, artist, album, genre and comment that only an ID3 chunk gave, as it
read them from that chunk (the write copies them into the INFO list);
mutagen reads the ID3 chunk's frames as before; exiftool reads every tag it
read before with the same value, and the INFO title from the file's name
and the items copied from the ID3 chunk; every chunk of the RIFF form but
the INFO lists and 'free' chunks (the ID3 chunks among them) is still there,
byte for byte and in order, and so are the bytes behind the form; every
INFO item of another program is still stored byte for byte, in order; the
INFO lists hold one 'HVSL' chunk, holding one 'HVCB' that holds one 'data'
with a whole container; the collection file has the title and artist the
fixture list gives, the cue points of its container and Serato's markers,
and the other values it lists (album, genre, comment, track, release date,
BPM and key, which an ID3 chunk gives).

    /usr/bin/python3 tests/tags/formats/wav/wav_oracle_test.py MIRAFOLD
"""

import os
import sys
import tempfile

from mutagen.wave import WAVE

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from import_runs import (collection_faults, container_nest_fault, ffprobe_tags, import_fixtures,  # noqa: E402
                         tag_readers)
from tool_scripts import tool  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "data", "audio", "wav")

chunks = tool("riff_chunks.py")

# The INFO items the program manages; every other one belongs to another
# program and stays.
MANAGED = {b"INAM", b"IPRD", b"IART", b"IGNR", b"ICMT", b"trkn", b"HVSL"}
# The text items among them, by the tag ffprobe shows each as (an ID3
# chunk's frames too) and by exiftool's name for the item.
TEXT_ITEMS = {b"INAM": ("title", "RIFF:Title"), b"IART": ("artist", "RIFF:Artist"),
              b"IPRD": ("album", "RIFF:Product"), b"IGNR": ("genre", "RIFF:Genre"),
              b"ICMT": ("comment", "RIFF:Comment")}
# Tags ffprobe makes of INFO chunks a write may change or leave out.
CHANGING_TAGS = {"HVSL", "free"}


def mutagen_frames(path):
    """The frames mutagen reads from the file's ID3 chunk, one line each;
    None when it reads none."""
    tags = WAVE(path).tags
    return None if tags is None else tags.pprint().splitlines()


def id3_chunk_tags(data):
    """The tags ffprobe reads from the file's ID3 chunks: it reads them only
    from a file without INFO lists, so from a copy whose INFO lists are
    left out."""
    root = chunks.parse(data, tail=True)
    riff = root.find(b"RIFF")
    riff.children = [c for c in riff.children if not is_info(c)]
    with tempfile.NamedTemporaryFile(suffix=".wav") as copy:
        copy.write(chunks.render(root) + root.tail)
        copy.flush()
        return ffprobe_tags(copy.name) or {}


def as_read(value):
    """A text as the program reads it from a tag: control characters as
    blanks."""
    return "".join(" " if ord(c) < 32 else c for c in value)


readers = tag_readers(mutagen_frames)


def is_info(chunk):
    return chunk.kind == b"LIST" and chunk.form == b"INFO"


class Layout:
    """The file as the chunk walk sees it. A file that does not walk (a size
    that lies) raises ChunkError."""

    def __init__(self, data):
        root = chunks.parse(data, tail=True)
        self.tail = root.tail
        self.riff = root.find(b"RIFF")
        if self.riff is None or self.riff.form != b"WAVE" or len(root.children) != 1:
            raise chunks.ChunkError("not one RIFF form of type WAVE: %r" % root.children)
        top = self.riff.children
        self.kept = [(c.kind, chunks.stored_bytes(data, c)) for c in top if c.kind != b"free" and not is_info(c)]
        items = [item for c in top if is_info(c) for item in c.children]
        self.foreign = [chunks.stored_bytes(data, i) for i in items if i.kind not in MANAGED and i.kind != b"free"]
        self.containers = [i for i in items if i.kind == b"HVSL"]
        self.info_lists = sum(1 for c in top if is_info(c))
        self.info_items = len(items)
        # The text items' tags some INFO item gives a value of, and whether
        # one gives the track number.
        self.given = {TEXT_ITEMS[i.kind][0] for i in items if i.kind in TEXT_ITEMS and i.payload.split(b"\0")[0]}
        self.track_number = any(i.kind == b"trkn" for i in items)
        self.id3_chunks = sum(1 for c in top if c.kind in (b"id3 ", b"ID3 "))


def written_faults(entry, before, layout, runs):
    path, name = entry["path"], entry["name"]
    if layout.kept != before.layout.kept:
        changed = [old[0] for old, new in zip(before.layout.kept, layout.kept) if old != new]
        yield "the form's chunks other than INFO and free are %r, before %r; changed: %r" % (
            [c for c, _ in layout.kept], [c for c, _ in before.layout.kept], changed)
    if layout.tail != before.layout.tail:
        yield "the %d bytes behind the RIFF form are not kept: %d bytes there" % (
            len(before.layout.tail), len(layout.tail))
    if layout.foreign != before.layout.foreign:
        yield "INFO items of other programs no longer stored as they were: %r, before %r" % (
            [i[:4] for i in layout.foreign], [i[:4] for i in before.layout.foreign])
    fault = container_nest_fault(layout.containers, "%d INFO lists" % layout.info_lists)
    if fault:
        yield fault

    # What the write copies into the INFO list from the ID3 chunk: the text
    # items no INFO item gave a value of, as ffprobe read them from the
    # chunk, and the track number where no INFO item gave one.
    id3 = id3_chunk_tags(before.data) if before.layout.id3_chunks else {}
    copied = {tag: as_read(id3[tag]) for tag, _ in TEXT_ITEMS.values()
              if tag in id3 and tag not in before.layout.given}

    # What ffprobe reads: as before, the copied items, and a title from the
    # file's name where there was none; a left-out 'free' chunk and the
    # container are no tags to compare. ffmpeg takes an ID3 chunk's tags
    # only from a file without INFO items, so from a file tagged in an ID3
    # chunk alone it now reads the copied items and no other tag of the
    # chunk (its date, track, BPM and key). It shows the track number item
    # as a tag 'trkn' of its bytes up to the first NUL: none, for a number
    # below 256. exiftool reads as before, and the INFO title from the
    # file's name and the copied items; mutagen reads the ID3 chunk, which
    # stays as it is.
    now = readers(path)
    stem = os.path.splitext(name)[0]
    named = entry["title"] == stem
    if now["ffprobe"] is None:
        yield "ffprobe cannot read the written file"
    else:
        expected = {}
        if before.layout.info_items:
            expected = {k: v for k, v in before.tags["ffprobe"].items() if k not in CHANGING_TAGS}
        expected.update(copied)
        if "track" in id3 and not before.layout.track_number:
            expected["trkn"] = ""
        if named:
            expected.setdefault("title", stem)
        found = {k: v for k, v in now["ffprobe"].items() if k != "HVSL"}
        for key in sorted(set(expected) | set(found)):
            if expected.get(key) != found.get(key):
                yield "ffprobe reads %s %r, expected %r" % (key, found.get(key), expected.get(key))
    if now["mutagen"] != before.tags["mutagen"]:
        yield "mutagen reads the frames %r, before %r" % (now["mutagen"], before.tags["mutagen"])
    if now["exiftool"] is None:
        yield "exiftool cannot read the written file"
    else:
        expected = dict(before.tags["exiftool"])
        expected.update({exif: copied[tag] for tag, exif in TEXT_ITEMS.values() if tag in copied})
        if named:
            expected.setdefault("RIFF:Title", stem)
        for key in sorted(set(expected) | set(now["exiftool"])):
            if expected.get(key) != now["exiftool"].get(key):
                yield "exiftool reads %s %r, expected %r" % (key, now["exiftool"].get(key), expected.get(key))
    yield from collection_faults(entry, runs, entry["title"], entry["artist"])


def main():
    import_fixtures(os.path.abspath(sys.argv[1]), FIXTURES, Layout, readers, written_faults)


if __name__ == "__main__":
    main()
