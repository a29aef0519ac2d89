#!/usr/bin/python3
"""Imports the AIFF fixtures (tests/data/audio/aiff, made by
tools/make-aiff-fixtures.py, which lists in fixtures.json what an import must
do with each) twice through tests/common/import_runs.py, which checks what
every fixture set must show (a refused file stays byte for byte, is
reported as failed and traced; a written one decodes to the same samples,
is not written again and its track is done; nothing is left beside the
tracks). Here, for a file the program writes, with a chunk walk of the
test's own, mutagen, ffprobe and exiftool: every chunk of the form but the
ID3 chunk ('NAME', 'AUTH', 'ANNO', '(c) ', 'FVER', 'COMM', 'SSND', ...) is
still there byte for byte and in order, and so are the bytes behind the
form; the form's type is as it was; there is one ID3 chunk; mutagen reads
in it every frame it read before with the same text, one PRIV frame of
owner SOLVANE4 holding a whole container, a TIT2 of the collection's title,
a TPE1 of its artist and a COMM without description of its comment (none
where the collection shows none); ffprobe reads every tag it read before
with the same value (but for those the fixture list names in
"ffprobe_after", with the value named there), and no other tag but the
collection's artist as "artist" where it read none, and the title from the
file's name where the file had no title; exiftool reads every AIFF tag it
read before with the same value and no other, and every ID3 tag it read
before with the same value; the collection file has the title and artist
the fixture list gives, and the comment it lists.

    /usr/bin/python3 tests/tags/formats/aiff/aiff_oracle_test.py MIRAFOLD
"""

import os
import sys

from mutagen.aiff import AIFF

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from import_runs import collection_faults, container_fault, import_fixtures, tag_readers  # noqa: E402
from tool_scripts import tool  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "data", "audio", "aiff")

chunks = tool("riff_chunks.py")

ID3_CHUNKS = (b"ID3 ", b"id3 ")
FORM_TYPES = (b"AIFF", b"AIFC")
CONTAINER_OWNER = "SOLVANE4"
# exiftool's group of the form's own chunks, and the start of its groups of
# the ID3 tag (ID3v2_3, ID3v2_4, ...).
AIFF_GROUP = "AIFF:"
ID3_GROUPS = "ID3"


def mutagen_frames(path):
    """The frames mutagen reads from the file's ID3 chunk, by their key;
    empty when it reads none."""
    tags = AIFF(path).tags
    return {} if tags is None else dict(tags)


readers = tag_readers(mutagen_frames)


class Layout:
    """The file as the chunk walk sees it. A file that does not walk (a size
    that lies) raises ChunkError."""

    def __init__(self, data):
        root = chunks.parse(data, tail=True, order=chunks.IFF_ORDER)
        self.tail = root.tail
        form = root.find(b"FORM")
        if form is None or form.form not in FORM_TYPES or len(root.children) != 1:
            raise chunks.ChunkError("not one FORM of type AIFF or AIFC: %r" % root.children)
        self.form_type = form.form
        self.kept = [(c.kind, chunks.stored_bytes(data, c)) for c in form.children if c.kind not in ID3_CHUNKS]
        self.id3_chunks = sum(1 for c in form.children if c.kind in ID3_CHUNKS)


def layout_faults(before, layout):
    """The form as it was but for its one ID3 chunk."""
    if layout.form_type != before.form_type:
        yield "the form's type is %r, before %r" % (layout.form_type, before.form_type)
    if layout.kept != before.kept:
        changed = [old[0] for old, new in zip(before.kept, layout.kept) if old != new]
        yield "the form's chunks other than ID3 are %r, before %r; changed: %r" % (
            [c for c, _ in layout.kept], [c for c, _ in before.kept], changed)
    if layout.tail != before.tail:
        yield "the %d bytes behind the form are not kept: %d bytes there" % (len(before.tail), len(layout.tail))
    if layout.id3_chunks != 1:
        yield "%d ID3 chunks" % layout.id3_chunks


def text_of(frames, key):
    """A text frame's text, its values joined as mutagen joins them; empty
    when there is no such frame."""
    return str(frames[key]) if key in frames else ""


def mutagen_faults(entry, before, frames):
    """Every frame of before as it was; one whole container; the title,
    artist and comment the collection shows, in the frames an ID3 reader
    takes them from."""
    for key, frame in before.items():
        if key not in frames or frames[key].pprint() != frame.pprint():
            yield "mutagen reads %s as %r, before %r" % (
                key, frames[key].pprint() if key in frames else None, frame.pprint())
    containers = [f for f in frames.values() if f.FrameID == "PRIV" and f.owner == CONTAINER_OWNER]
    if len(containers) != 1:
        yield "%d PRIV frames of owner %s" % (len(containers), CONTAINER_OWNER)
    else:
        fault = container_fault(containers[0].data)
        if fault:
            yield "the PRIV frame of owner %s: %s" % (CONTAINER_OWNER, fault)
    comments = [str(f) for f in frames.values() if f.FrameID == "COMM" and f.desc == ""]
    comment = entry.get("values", {}).get("comment")
    shown = {"TIT2": text_of(frames, "TIT2"), "TPE1": text_of(frames, "TPE1"), "COMM": comments}
    wanted = {"TIT2": entry["title"], "TPE1": entry["artist"], "COMM": [comment] if comment else []}
    for key in shown:
        if shown[key] != wanted[key]:
            yield "mutagen reads %s %r, expected %r" % (key, shown[key], wanted[key])


def ffprobe_faults(entry, before, found):
    """As before, but for the tags the fixture list names with their new
    value; the collection's artist where ffprobe read none, and the title
    from the file's name of a file that had none."""
    if found is None:
        yield "ffprobe cannot read the written file"
        return
    expected = dict(before)
    expected.update(entry.get("ffprobe_after", {}))
    if entry["artist"]:
        expected.setdefault("artist", entry["artist"])
    if entry["title"] == os.path.splitext(entry["name"])[0]:
        expected.setdefault("title", entry["title"])
    for key in sorted(set(expected) | set(found)):
        if expected.get(key) != found.get(key):
            yield "ffprobe reads %s %r, expected %r" % (key, found.get(key), expected.get(key))


def exiftool_faults(before, found):
    """Every AIFF tag as before, and none other; every ID3 tag of before as
    it was."""
    if found is None:
        yield "exiftool cannot read the written file"
        return
    keys = {k for k in set(before) | set(found) if k.startswith(AIFF_GROUP)}
    keys |= {k for k in before if k.startswith(ID3_GROUPS)}
    for key in sorted(keys):
        if before.get(key) != found.get(key):
            yield "exiftool reads %s %r, before %r" % (key, found.get(key), before.get(key))


def written_faults(entry, before, layout, runs):
    now = readers(entry["path"])
    yield from layout_faults(before.layout, layout)
    yield from mutagen_faults(entry, before.tags["mutagen"], now["mutagen"])
    yield from ffprobe_faults(entry, before.tags["ffprobe"], now["ffprobe"])
    yield from exiftool_faults(before.tags["exiftool"], now["exiftool"])
    yield from collection_faults(entry, runs, entry["title"], entry["artist"])


def main():
    import_fixtures(os.path.abspath(sys.argv[1]), FIXTURES, Layout, readers, written_faults)


if __name__ == "__main__":
    main()
