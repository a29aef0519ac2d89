#!/usr/bin/python3
"""Imports the MP4 fixtures (tests/data/audio/mp4, made by
tools/make-mp4-fixtures.py, which lists in fixtures.json what an import must
do with each) with the built program's database run, twice, and checks every
file with readers we did not write (mutagen, ffprobe, exiftool) and an atom
walk of the test's own:

- a file the program writes: ffmpeg decodes the same samples; each of the
  three readers reads every tag it read before with the same value (covers,
  freeform items, 'disk' and every other item the program does not manage
  among them), and what the import adds: the file's name as the title of a
  file that has none, or, for a file whose only list is indexed by keys (a
  'meta' of handler 'mdta'), the title, artist and album of the keys in the
  iTunes-style list the program adds, which mutagen reads in place of the
  keyed one; every 'ilst' item of before is still stored byte for byte; the
  program's 'HVSL' item holds one whole container (with the release date the
  fixture list names); the media data and every chunk's place in it are as
  before, and so are the top-level atoms other than 'moov', 'mdat' and
  'free' and the atoms of 'udta' other than its iTunes-style lists (a keyed
  list among them); the collection file has the title and artist (the
  fixture list's, else mutagen's) and the cue points of the container and
  Serato's markers; the second run leaves the file as the first left it,
  same inode and modification time;
- a file the program must refuse: byte for byte as it was through both runs,
  the track reported as failed, and the trace says why.

No run leaves a file beside the tracks (the rewrite's `.NAME.mfXXXXXX`).

    /usr/bin/python3 tests/tags/formats/mp4/mp4_oracle_test.py MIRAFOLD
"""

import collections
import json
import os
import struct
import subprocess
import sys

from mutagen import MutagenError
from mutagen.mp4 import MP4

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from import_runs import collection_faults, container_nest_fault, ffprobe_tags, import_fixtures  # noqa: E402
from tool_scripts import tool  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "data", "audio", "mp4")

atoms = tool("mp4_atoms.py")

CONTAINER_ITEM = b"HVSL"
# The items a keyed list gives the program, as mutagen, ffprobe and exiftool
# name them, and the fixture list's field for each.
ADDED = (("\xa9nam", "title", "ItemList:Title", "title"),
         ("\xa9ART", "artist", "ItemList:Artist", "artist"),
         ("\xa9alb", "album", "ItemList:Album", "album"))
# exiftool's groups of the tag's items, of keyed lists and of other 'udta'
# atoms.
EXIFTOOL_GROUPS = ("ItemList", "iTunes", "Keys", "UserData")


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


def exiftool_tags(path):
    """The tags exiftool reads in the tag's groups ("Group:Name" -> values, in
    order; unknown ones too, but for the program's own container item);
    None when it cannot read the file."""
    args = ["exiftool", "-a", "-u", "-G1", "-s", "-charset", "utf8"] + ["-%s:all" % g for g in EXIFTOOL_GROUPS]
    result = subprocess.run(args + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        return None
    tags = collections.defaultdict(list)
    for line in result.stdout.decode("utf-8", "surrogateescape").splitlines():
        if not line.startswith("[") or "]" not in line or " : " not in line:
            continue
        group, rest = line[1:].split("]", 1)
        name, value = rest.split(" : ", 1)
        if "HVSL" not in name:
            tags["%s:%s" % (group, name.strip())].append(value)
    return dict(tags)


def readers(path):
    return {"mutagen": mutagen_items(path), "ffprobe": ffprobe_tags(path), "exiftool": exiftool_tags(path)}


def handler(meta):
    hdlr = meta.find(b"hdlr")
    return hdlr.payload[8:12] if hdlr is not None and len(hdlr.payload) >= 12 else None


def is_item_list(atom):
    """A 'meta' of iTunes-style items: handler 'mdir', or none named."""
    return atom.kind == b"meta" and handler(atom) in (None, b"mdir")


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
        children = udta.children if udta else []
        self.udta_others = [self.bytes_of(a) for a in children if not is_item_list(a)]
        lists = [a for a in children if is_item_list(a)]
        self.items = [item for meta in lists for ilst in meta.children if ilst.kind == b"ilst"
                      for item in ilst.children]
        # Only a keyed list, which mutagen reads as if it were iTunes-style.
        self.keyed_only = not lists and any(a.kind == b"meta" and handler(a) == b"mdta" for a in children)

    def bytes_of(self, atom):
        return self.data[atom.offset:atom.offset + atom.size()]

    def stored_items(self):
        return collections.Counter(self.bytes_of(item) for item in self.items if item.kind != CONTAINER_ITEM)


def container_date(payload):
    """The release date ("YYYY-MM-DD") a container holds, from its chunks
    (a u32 id stored little-endian, a u32 payload size, a u32 count of
    children, the payload): the 'RLDT' leaf of 'DATA' in the root; None
    without one."""
    def chunks(data):
        at = 0
        while at + 12 <= len(data):
            cid, size = struct.unpack_from("<II", data, at)
            yield struct.pack(">I", cid), data[at + 12:at + 12 + size]
            at += 12 + size

    for name, root in chunks(payload[:12 + struct.unpack_from("<I", payload, 4)[0]]):
        for kind, data in chunks(root):
            for leaf, value in chunks(data) if kind == b"DATA" else ():
                if leaf == b"RLDT" and len(value) >= 4:
                    packed = struct.unpack_from("<I", value)[0]
                    return "%04d-%02d-%02d" % (packed >> 16, packed >> 8 & 0xFF, packed & 0xFF)
    return None


def added_items(entry, before):
    """The items the import adds, as mutagen names them: the title, artist
    and album of a keyed list (in the list the program adds), or the file's
    name as the title of a file that has none."""
    if before.layout.keyed_only:
        return {key: [entry[field]] for key, field, _, _ in ADDED if entry.get(field)}
    if "\xa9nam" not in before.tags["mutagen"] and "title" not in entry:
        return {"\xa9nam": [os.path.splitext(entry["name"])[0]]}
    return {}


def reader_faults(reader, found, expected):
    if found is None:
        yield "%s cannot read the written file" % reader
        return
    for key in sorted(set(expected) | set(found)):
        if expected.get(key) != found.get(key):
            yield "%s reads %s %r, before %r" % (reader, key, found.get(key), expected.get(key))


def written_faults(entry, before, layout, runs):
    path = entry["path"]
    if layout.media != before.layout.media:
        yield "the media data changed"
    if layout.chunks != before.layout.chunks:
        yield "the chunks moved within the media: %r, before %r" % (layout.chunks, before.layout.chunks)
    if layout.others != before.layout.others:
        yield "the top-level atoms other than moov, mdat and free changed"
    if layout.udta_others != before.layout.udta_others:
        yield "the atoms of udta other than its iTunes-style lists changed"
    lost = before.layout.stored_items() - layout.stored_items()
    if lost:
        yield "ilst items no longer stored as they were: %r" % [item[4:8] for item in lost]
    containers = [item for item in layout.items if item.kind == CONTAINER_ITEM]
    fault = container_nest_fault(containers, "ilst")
    if fault:
        yield fault
    elif "release_date" in entry:
        date = container_date(containers[0].children[0].children[0].payload)
        if date != entry["release_date"]:
            yield "the container holds the release date %r, expected %r" % (date, entry["release_date"])

    # What each reader reads: as before, and what the import adds.
    added = added_items(entry, before)
    try:
        found = readers(path)
    except MutagenError as error:
        yield "mutagen cannot read the written file: %r" % error
        return
    mutagen = dict(added) if before.layout.keyed_only else dict(before.tags["mutagen"], **added)
    ffprobe = dict(before.tags["ffprobe"] or {})
    exiftool = dict(before.tags["exiftool"] or {})
    for key, values in added.items():
        _, ffprobe_name, exiftool_name, _ = next(names for names in ADDED if names[0] == key)
        ffprobe.setdefault(ffprobe_name, values[0])
        exiftool.setdefault(exiftool_name, values)
    yield from reader_faults("mutagen", found["mutagen"], mutagen)
    yield from reader_faults("ffprobe", found["ffprobe"], ffprobe)
    yield from reader_faults("exiftool", found["exiftool"], exiftool)
    items = found["mutagen"]
    yield from collection_faults(entry, runs, entry.get("title", items.get("\xa9nam", [""])[0]),
                                 entry.get("artist", items.get("\xa9ART", [""])[0]))


def main():
    import_fixtures(os.path.abspath(sys.argv[1]), FIXTURES, Layout, readers, written_faults)


if __name__ == "__main__":
    main()
