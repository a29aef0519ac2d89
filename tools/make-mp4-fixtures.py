#!/usr/bin/python3
"""Makes the small MP4 (AAC) files the MP4 tag tests import, with the list of
what an import must do with each ("fixtures.json"):

    /usr/bin/python3 tools/make-mp4-fixtures.py [OUT_DIR]

OUT_DIR defaults to tests/data/audio/mp4. The files are committed, so the
tests need no encoder or tagger; run this again only to change them. Needs
ffmpeg, AtomicParsley (package atomicparsley), python3-mutagen and
python3-pil. ffmpeg runs bit-exact, so a rerun gives the same bytes.

Every file is 0.5 s of a 440 Hz tone, AAC at 32 kbit/s, 44.1 kHz mono, and
stays under 16 KB. Files an import writes ("written"):

  ffmpeg-tagged.m4a            ffmpeg's items (title, artist, album, genre,
                               year, comment, track), 'moov' after 'mdat'
  ffmpeg-tagged-faststart.m4a  the same with 'moov' first: a larger 'moov'
                               moves the media
  ffmpeg-empty-ilst.m4a        no metadata: an empty 'ilst'
  no-udta-faststart.m4a        no 'udta' at all, 'moov' first
  udta-without-meta-faststart.m4a  a 'udta' holding only a location ('\xa9xyz'),
                               no 'meta', 'moov' first
  co64-faststart.mp4           the chunk offsets in a 'co64' table
  two-mdat.m4a                 the media split into two chunks, one 'mdat'
                               before 'moov' and one after
  mutagen-rich.m4a             tagged by mutagen: text items, 'tmpo', 'trkn',
                               'disk', two covers (JPEG, PNG), freeform items
                               the program reads and some it does not, and
                               mutagen's 'free' padding
  mutagen-png-no-title.m4a     tagged by mutagen: a PNG cover and an artist,
                               no title
  atomicparsley.m4a            tagged by AtomicParsley in two passes, so it
                               carries its 'free' padding in 'meta'; a
                               numbered genre ('gnre'), a JPEG cover,
                               freeform items
  serato-markers.m4a           Serato's markers (two cues and a loop) in a
                               top-level '----' atom after 'mdat'
  mutagen-year-container.m4a   tagged by mutagen with a year alone in
                               '\xa9day' ("2009"), beside the program's
                               container holding the full date 2009-05-03
                               and a cue: the import keeps the full date
  utf16-title.m4a              ffmpeg's items, its '\xa9nam' made UTF-16
                               big-endian text (type 2), built here as
                               no tagger writes one (mutagen and ffprobe do
                               not read it, exiftool does): the import reads
                               it, and keeps it as it is
  ffmpeg-keys.m4a              ffmpeg's -movflags use_metadata_tags: a 'meta'
                               of handler 'mdta' whose 'keys' number the
                               items of its 'ilst' (title, artist, album,
                               genre, encoder); the import reads the title,
                               artist and album from them, keeps that list
                               byte for byte and writes its items into an
                               iTunes-style 'meta' of its own in front of it

Files an import must leave byte for byte ("refused"):

  fragmented.m4a               a fragmented file ('moof'): its media would move
  hostile-64bit-meta.m4a       'meta' with a 64-bit size (size 1)
  hostile-size0-meta.m4a       'meta' with size 0 (to the end of the file)
  hostile-item-overruns-ilst.m4a  the last 'ilst' item 8 bytes past 'ilst'
  hostile-huge-item.m4a        an 'ilst' item of size 0xFFFFFFF0
  hostile-stco-outside-mdat.m4a   a chunk offset inside 'moov'
  mp3-named.m4a                an MP3 file (tests/data/audio/tone.mp3)
"""

import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from mutagen.mp4 import MP4, AtomDataType, MP4Cover, MP4FreeForm
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_list import finish, read, refused, write, written  # noqa: E402
from mp4_atoms import data_atom, make, parse, render  # noqa: E402
from mp4_format import solm_golden  # noqa: E402
from serato_format import markers_mp4  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AUDIO = os.path.join(ROOT, "tests", "data", "audio")
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(AUDIO, "mp4")
LIMIT = 16 * 1024

KEYED_TAGS = {"title": "Keyed Title", "artist": "Keyed Artist", "album": "Keyed Album", "genre": "Keyed Genre"}
UTF16_TITLE = "T\u00eftle \u2603 \U0001d11e"
# The one cue of the container make-solm-golden.py builds, as the collection
# file shows it, and the full date beside it.
CONTAINER_CUES = [{"name": "Unnamed", "type": 0, "start": 1000.0, "len": 0.0, "hotcue": 0}]
CONTAINER_DATE = (2009, 5, 3)
FFMPEG_TAGS = {"title": "FFmpeg Title", "artist": "FFmpeg Artist", "album": "Album", "genre": "Techno",
               "date": "2020", "comment": "FFmpeg comment", "track": "3/12"}
SERATO_CUES = {1: 100, 3: 300}
SERATO_LOOPS = {2: (450, 500)}


def ffmpeg(path, tags=None, movflags=None):
    args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
            "-i", "sine=frequency=440:sample_rate=44100:duration=0.5",
            "-ac", "1", "-c:a", "aac", "-b:a", "32k", "-fflags", "+bitexact", "-flags:a", "+bitexact"]
    if tags:
        for key, value in tags.items():
            args += ["-metadata", "%s=%s" % (key, value)]
    else:
        args += ["-map_metadata", "-1"]
    if movflags:
        args += ["-movflags", movflags]
    subprocess.run(args + [path], check=True)


def dated_container():
    """A container of the program's with one cue and the release date."""
    golden = solm_golden()
    year, month, day = CONTAINER_DATE
    return golden.container([golden.cues([golden.cue_entry("Unnamed", 0, 0, 1000.0, 0.0, -1, 0)]),
                             golden.chunk("RLDT", golden.u32(year << 16 | month << 8 | day))])


def jpeg_cover():
    picture = Image.new("RGB", (16, 16))
    picture.putdata([(x * 16, y * 16, 128) for y in range(16) for x in range(16)])
    out = io.BytesIO()
    picture.save(out, "JPEG", quality=80)
    return out.getvalue()


# --- changed layouts, built on ffmpeg's files ---

def without_udta(data):
    root = parse(data)
    moov = root.find(b"moov")
    moov.children = [c for c in moov.children if c.kind != b"udta"]
    return render(root)


def with_foreign_udta(data):
    """The 'udta' with a location text in place of its 'meta'."""
    root = parse(data)
    location = b"+48.8577+002.2950/"
    root.find(b"moov", b"udta").children = [make(b"\xa9xyz", struct.pack(">HH", len(location), 0x15C7) + location)]
    return render(root)


def with_co64(data):
    root = parse(data)
    for atom in root.walk():
        if atom.kind == b"stco":
            atom.kind = b"co64"
    return render(root)


def single_chunk_table(root):
    """The one track's sample tables, checked to hold one chunk."""
    stbl = root.find(b"moov", b"trak", b"mdia", b"minf", b"stbl")
    stsc, stsz, stco = stbl.find(b"stsc"), stbl.find(b"stsz"), stbl.find(b"stco")
    first, per_chunk, description = struct.unpack_from(">III", stsc.payload, 8)
    if struct.unpack_from(">I", stsc.payload, 4)[0] != 1 or len(stco.chunks) != 1:
        sys.exit("ffmpeg's file has more than one chunk; two-mdat.m4a expects one")
    sample_size, count = struct.unpack_from(">II", stsz.payload, 4)
    sizes = [sample_size] * count if sample_size else list(struct.unpack_from(">%dI" % count, stsz.payload, 12))
    return stsc, stco, per_chunk, description, sizes


def two_mdats(data):
    """The single chunk cut in two: the first half of the samples in an 'mdat'
    before 'moov', the rest in one after it."""
    root = parse(data)
    stsc, stco, per_chunk, description, sizes = single_chunk_table(root)
    mdat, distance = stco.chunks[0]
    first_samples = per_chunk // 2
    cut = distance + sum(sizes[:first_samples])
    head, tail = make(b"mdat", mdat.payload[:cut]), make(b"mdat", mdat.payload[cut:])
    stsc.payload = stsc.payload[:4] + struct.pack(">I", 2) + struct.pack(
        ">6I", 1, first_samples, description, 2, per_chunk - first_samples, description)
    stco.chunks = [(head, distance), (tail, 0)]
    others = [a for a in root.children if a.kind not in (b"mdat", b"moov", b"free")]
    root.children = others + [head, root.find(b"moov"), tail]
    return render(root)


def with_container(data, container):
    """The program's container item at the end of the 'ilst', with room after
    the container as the program leaves it."""
    root = parse(data)
    hvsl = make(b"HVSL", children=[make(b"HVCB", children=[make(b"data", container + bytes(64))])])
    root.find(b"moov", b"udta", b"meta", b"ilst").children.append(hvsl)
    return render(root)


def with_utf16_title(data, title):
    """The '\xa9nam' item's text as UTF-16 big-endian (type 2)."""
    root = parse(data)
    item = root.find(b"moov", b"udta", b"meta", b"ilst", b"\xa9nam")
    item.children = [data_atom(2, title.encode("utf-16-be"))]
    return render(root)


def with_serato_atom(data):
    mark = make(b"mark", markers_mp4(SERATO_CUES, SERATO_LOOPS))
    outer = make(b"----", children=[make(b"data", children=[mark])])
    return data + render(make(b"", children=[outer]))


# --- hostile variants: sizes that lie ---

def patched_size(data, path, change):
    """The file with the size field of the atom along path (kinds; an int
    picks a child by position) replaced by change(old size)."""
    atom = parse(data)
    for step in path:
        atom = atom.children[step] if isinstance(step, int) else atom.find(step)
    out = bytearray(data)
    struct.pack_into(">I", out, atom.offset, change(atom.size()))
    return bytes(out)


def with_64bit_meta(data):
    root = parse(data)
    root.find(b"moov", b"udta", b"meta").large = True
    return render(root)


def with_chunk_offset_in_moov(data):
    root = parse(data)
    stco = next(a for a in root.walk() if a.kind == b"stco")
    out = bytearray(data)
    struct.pack_into(">I", out, stco.offset + 16, root.find(b"moov").offset + 8)
    return bytes(out)


# --- taggers ---

def tag_mutagen_rich(path, jpeg, png):
    audio = MP4(path)
    audio["\xa9nam"] = "Mutagen Title \u00e9"
    audio["\xa9ART"] = "Mutagen \u00c4rtist"
    audio["\xa9alb"] = "Album \u00f8"
    audio["\xa9gen"] = "House"
    audio["\xa9day"] = "2019-07-01"
    audio["\xa9cmt"] = "Comment \u00fc"
    audio["tmpo"] = [126]
    audio["trkn"] = [(5, 14)]
    audio["disk"] = [(1, 2)]
    audio["covr"] = [MP4Cover(jpeg, MP4Cover.FORMAT_JPEG), MP4Cover(png, MP4Cover.FORMAT_PNG)]
    audio["----:com.apple.iTunes:publisher"] = [MP4FreeForm(b"Label", AtomDataType.UTF8)]
    audio["----:com.apple.iTunes:initialkey"] = [MP4FreeForm(b"Am", AtomDataType.UTF8)]
    audio["----:com.apple.iTunes:rating wmp"] = [MP4FreeForm(b"196", AtomDataType.UTF8)]
    audio["----:com.apple.iTunes:CATALOGNUMBER"] = [MP4FreeForm(b"CAT-9", AtomDataType.UTF8)]
    audio["----:org.example.tagger:blob"] = [MP4FreeForm(b"\x00\x01\x02\xff", AtomDataType.IMPLICIT)]
    audio.save()


def tag_mutagen_year(path):
    audio = MP4(path)
    audio["\xa9nam"] = "Year Title"
    audio["\xa9ART"] = "Year Artist"
    audio["\xa9day"] = "2009"
    audio.save()


def tag_mutagen_png(path, png):
    audio = MP4(path)
    audio["\xa9ART"] = "Only Artist"
    audio["covr"] = [MP4Cover(png, MP4Cover.FORMAT_PNG)]
    audio.save()


def tag_atomicparsley(path, cover):
    def ap(*args):
        # Padding as AtomicParsley adds it once it rewrites a file it tagged.
        env = dict(os.environ, AP_PADDING="DEFAULT_PAD=1024:MIN_PAD=256:MAX_PAD=2048")
        subprocess.run(["AtomicParsley", path, *args, "--overWrite"], check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ap("--title", "AP Title", "--artist", "AP Artist", "--album", "AP Album", "--genre", "Techno",
       "--year", "2018", "--tracknum", "4/9", "--disk", "1/2", "--bpm", "124", "--artwork", cover)
    ap("--comment", "AP comment",
       "--rDNSatom", "AP Label", "name=publisher", "domain=com.apple.iTunes",
       "--rDNSatom", "AP Remixer", "name=mixartist", "domain=com.apple.iTunes",
       "--rDNSatom", "kept as it is", "name=note", "domain=org.example.tagger")
    # AtomicParsley stamps the movie header with the time of the run; ffmpeg's
    # bit-exact zero goes back, so a rerun gives the same bytes.
    data = bytearray(read(path))
    mvhd = parse(bytes(data)).find(b"moov", b"mvhd")
    if mvhd.payload[0] != 0:
        sys.exit("AtomicParsley wrote a version 1 movie header")
    struct.pack_into(">I", data, mvhd.offset + mvhd.header + 8, 0)
    write(path, bytes(data))


# --- the set ---

def make_all(out):
    os.makedirs(out, exist_ok=True)
    entries = []
    with open(os.path.join(AUDIO, "cover.png"), "rb") as f:
        png = f.read()
    jpeg = jpeg_cover()

    with tempfile.TemporaryDirectory(prefix="mf-mp4-") as work:
        def base(name, **kwargs):
            path = os.path.join(work, name)
            ffmpeg(path, **kwargs)
            return read(path)

        tagged = base("tagged.m4a", tags=FFMPEG_TAGS)
        tagged_fast = base("tagged-fast.m4a", tags=FFMPEG_TAGS, movflags="+faststart")
        plain_fast = base("plain-fast.m4a", movflags="+faststart")

        def put(name, data, expect):
            write(os.path.join(out, name), data)
            entries.append(dict(name=name, **expect))

        def tagged_copy(name, data, tagger, expect):
            path = os.path.join(out, name)
            write(path, data)
            tagger(path)
            entries.append(dict(name=name, **expect))

        put("ffmpeg-tagged.m4a", tagged, written("ffmpeg's items, moov after mdat"))
        put("ffmpeg-tagged-faststart.m4a", tagged_fast, written("ffmpeg's items, moov before mdat"))
        put("ffmpeg-empty-ilst.m4a", base("plain.m4a"), written("an empty ilst"))
        put("no-udta-faststart.m4a", without_udta(plain_fast), written("no udta, moov before mdat"))
        put("udta-without-meta-faststart.m4a", with_foreign_udta(plain_fast),
            written("a udta with a location and no meta, moov before mdat"))
        put("co64-faststart.mp4", with_co64(tagged_fast), written("co64 chunk offsets, moov before mdat"))
        put("two-mdat.m4a", two_mdats(tagged), written("an mdat before moov and one after"))
        tagged_copy("mutagen-rich.m4a", plain_fast, lambda p: tag_mutagen_rich(p, jpeg, png),
                    written("mutagen's items, covers and freeform items"))
        tagged_copy("mutagen-png-no-title.m4a", base("plain2.m4a"), lambda p: tag_mutagen_png(p, png),
                    written("a PNG cover, no title"))
        cover_path = os.path.join(work, "cover.jpg")
        write(cover_path, jpeg)
        tagged_copy("atomicparsley.m4a", base("plain3.m4a"), lambda p: tag_atomicparsley(p, cover_path),
                    written("AtomicParsley's items and padding"))
        put("serato-markers.m4a", with_serato_atom(tagged_fast),
            written("Serato's markers in a top-level ---- atom", cues={str(k): v for k, v in SERATO_CUES.items()},
                    loops={str(k): list(v) for k, v in SERATO_LOOPS.items()}))

        year_path = os.path.join(work, "year.m4a")
        write(year_path, base("plain4.m4a"))
        tag_mutagen_year(year_path)
        put("mutagen-year-container.m4a", with_container(read(year_path), dated_container()),
            written("a year alone in \xa9day beside a container's full date", container_cues=CONTAINER_CUES,
                    release_date="%04d-%02d-%02d" % CONTAINER_DATE))
        put("utf16-title.m4a", with_utf16_title(tagged_fast, UTF16_TITLE),
            written("a UTF-16 \xa9nam (type 2) beside ffmpeg's items", title=UTF16_TITLE))
        put("ffmpeg-keys.m4a", base("keys.m4a", tags=KEYED_TAGS, movflags="use_metadata_tags"),
            written("ffmpeg's key-indexed list (mdta handler, keys)", title=KEYED_TAGS["title"],
                    artist=KEYED_TAGS["artist"], album=KEYED_TAGS["album"]))

        put("fragmented.m4a", base("frag.m4a", tags=FFMPEG_TAGS, movflags="frag_keyframe+empty_moov"),
            refused("a fragmented file whose media would move", "fragment", "moof"))
        put("hostile-64bit-meta.m4a", with_64bit_meta(tagged), refused("meta with a 64-bit size", "64-bit", "size 1"))
        # moov is the file's last atom, and meta the last in it: size 0 says
        # what the real size says, and is refused all the same.
        put("hostile-size0-meta.m4a", patched_size(tagged, (b"moov", b"udta", b"meta"), lambda size: 0),
            refused("meta with size 0", "size 0", "to-the-end"))
        put("hostile-item-overruns-ilst.m4a",
            patched_size(tagged_fast, (b"moov", b"udta", b"meta", b"ilst", -1), lambda size: size + 8),
            refused("the last ilst item runs 8 bytes past ilst", "overrun", "past"))
        put("hostile-huge-item.m4a",
            patched_size(tagged_fast, (b"moov", b"udta", b"meta", b"ilst", 0), lambda size: 0xFFFFFFF0),
            refused("an ilst item of size 0xFFFFFFF0", "overrun", "past"))
        put("hostile-stco-outside-mdat.m4a", with_chunk_offset_in_moov(tagged_fast),
            refused("a chunk offset inside moov", "chunk offset"))
        shutil.copyfile(os.path.join(AUDIO, "tone.mp3"), os.path.join(out, "mp3-named.m4a"))
        entries.append(dict(name="mp3-named.m4a", **refused("an MP3 file named .m4a", "not an MP4", "ftyp")))

    finish(out, entries, LIMIT)
    return entries


def main():
    # Checked first: the set is written file by file, so a tool found
    # missing halfway would leave the committed fixtures half remade.
    if shutil.which("AtomicParsley") is None:
        sys.exit("AtomicParsley is missing: apt-get install atomicparsley")
    make_all(OUT)


if __name__ == "__main__":
    main()
