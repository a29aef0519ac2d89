#!/usr/bin/python3
"""Makes the small FLAC and WMA files the FLAC and WMA tag tests read and
write, each folder with the list of what a write must do with each file
("fixtures.json"), and the seeds of the flac and wma fuzz targets:

    /usr/bin/python3 tools/make-flac-wma-fixtures.py [FLAC_DIR [WMA_DIR [FLAC_SEED_DIR [WMA_SEED_DIR]]]]

FLAC_DIR defaults to tests/data/audio/flac, WMA_DIR to tests/data/audio/wma,
FLAC_SEED_DIR to fuzz/seeds/flac (the FLAC files again), WMA_SEED_DIR to
fuzz/seeds/wma.
The files are committed, so the tests need no encoder or tagger; run this
again only to change them. Needs flac (flac and metaflac), id3v2, ffmpeg,
python3-mutagen and python3-pil. The tone is written by Python's wave
module, the pictures by Pillow, ffmpeg runs bit-exact, so a rerun gives the
same bytes.

Every file is a short 440 Hz tone at 8 kHz, mono, and stays under 16 KB.
For each file the list gives the title and artist a read must find, and
the fields or attributes of other programs a write must leave as they are.

  flac/flac-metaflac.flac     the flac encoder's file (STREAMINFO, SEEKTABLE,
                              its vendor string, a PADDING block of 1,024
                              bytes, of which metaflac's edits leave 65) with
                              a comment written by metaflac
                              (title, artist, album, BPM, a MOOD field the
                              program does not manage, its ReplayGain
                              fields) and a front cover imported by metaflac
  flac/flac-no-padding.flac   the flac encoder's file without PADDING and
                              SEEKTABLE: comment fields and two pictures
                              (front, then back cover) from metaflac, so a
                              write must grow the metadata and the last
                              picture is the cover
  flac/ffmpeg.flac            ffmpeg's file: lower-case comment keys (its
                              comment in DESCRIPTION), a PICTURE block of its
                              attached picture before the comment, ffmpeg's
                              PADDING of 8,192 bytes
  flac/id3v2-in-front.flac    the flac encoder's file with metaflac's comment
                              and front cover, then tagged by id3v2 (id3lib),
                              which puts an ID3v2.3 tag in front of "fLaC"
                              and an ID3v1 tag at the end of the file; a
                              write keeps both byte for byte
  wma/ffmpeg-wmav2.wma        ffmpeg's wmav2 file with a title and an artist
                              (the content description, and ffmpeg's own
                              'title' and 'Author' extended attributes)
  wma/mutagen-attributes.wma  the same with attributes added by mutagen: a
                              WM/Picture, WM/AlbumTitle, WM/Genre,
                              WM/BeatsPerMinute, and attributes the program
                              does not manage (WM/Mood, a DWORD and a binary
                              one, one of the audio stream, which goes into
                              the metadata object, and one with a language,
                              which goes into the metadata library)

The wma seeds are the two WMA files, and ffmpeg's file with its header
changed the ways a hostile file does: cut short inside its header, an
object count one too high and two too low, bytes no object fills, an
extended content description that counts more attributes than it holds, a
header extension with a metadata library attribute of every type (and one
whose value size runs past it), and a header that states 40 MiB.
"""

import io
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

from mutagen import asf
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_list import finish, read, write, written  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AUDIO = os.path.join(ROOT, "tests", "data", "audio")
FLAC_OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(AUDIO, "flac")
WMA_OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(AUDIO, "wma")
FLAC_SEEDS = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "fuzz", "seeds", "flac")
WMA_SEEDS = sys.argv[4] if len(sys.argv) > 4 else os.path.join(ROOT, "fuzz", "seeds", "wma")
LIMIT = 16 * 1024
RATE = 8000
SECONDS = 0.5
# The fields metaflac --add-replay-gain writes.
REPLAY_GAIN = ["REPLAYGAIN_REFERENCE_LOUDNESS", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
               "REPLAYGAIN_ALBUM_PEAK"]


def run(*args):
    subprocess.run(args, check=True)


def tone(path):
    """Half a second of 440 Hz at 8 kHz, 16-bit mono."""
    frames = int(RATE * SECONDS)
    samples = (int(round(8000 * math.sin(2 * math.pi * 440 * i / RATE))) for i in range(frames))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", s) for s in samples))


def jpeg(width, height, seed):
    """A small gradient picture, its JPEG bytes."""
    image = Image.new("RGB", (width, height))
    image.putdata([((x * 8 + seed * 40) % 256, (y * 10) % 256, ((x + y) * 4 + seed * 90) % 256)
                   for y in range(height) for x in range(width)])
    out = io.BytesIO()
    image.save(out, format="JPEG", quality=80)
    return out.getvalue()


def ffmpeg(path, codec, tags, *extra):
    args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
            "-i", "sine=frequency=440:sample_rate=%d:duration=%g" % (RATE, SECONDS)]
    args += list(extra) + ["-ac", "1", "-c:a", codec, "-fflags", "+bitexact", "-flags:a", "+bitexact"]
    for key, value in tags.items():
        args += ["-metadata", "%s=%s" % (key, value)]
    run(*(args + [path]))


def flac_encoded(path, wav, *options):
    run("flac", "--silent", "--force", *options, "-o", path, wav)


def metaflac(path, tags, pictures=()):
    """Sets the comment fields and imports each (type, description, file)
    picture with metaflac."""
    args = ["metaflac"] + ["--set-tag=%s=%s" % (key, value) for key, value in tags]
    args += ["--import-picture-from=%d|image/jpeg|%s||%s" % picture for picture in pictures]
    run(*(args + [path]))


# --- FLAC ---

def make_flac(out):
    os.makedirs(out, exist_ok=True)
    entries = []
    with tempfile.TemporaryDirectory(prefix="mf-flac-") as work:
        wav = os.path.join(work, "tone.wav")
        tone(wav)
        front, back = os.path.join(work, "front.jpg"), os.path.join(work, "back.jpg")
        write(front, jpeg(32, 24, 1))
        write(back, jpeg(24, 24, 2))

        path = os.path.join(out, "flac-metaflac.flac")
        flac_encoded(path, wav, "--padding=1024")
        metaflac(path, [("TITLE", "Caf\u00e9 Metaflac"), ("ARTIST", "Metaflac Artist"), ("ALBUM", "Album \u00f8"),
                        ("BPM", "126"), ("MOOD", "Late night")], [(3, "Front", front)])
        run("metaflac", "--add-replay-gain", path)
        entries.append(dict(name="flac-metaflac.flac", **written(
            "the flac encoder's file: seek table, padding; metaflac's comment, ReplayGain and front cover",
            title="Caf\u00e9 Metaflac", artist="Metaflac Artist",
            kept=["MOOD"] + REPLAY_GAIN + ["PICTURE"])))

        path = os.path.join(out, "flac-no-padding.flac")
        flac_encoded(path, wav, "--no-padding", "--no-seektable")
        metaflac(path, [("TITLE", "No Padding"), ("ARTIST", "Metaflac Artist"), ("GENRE", "Techno")],
                 [(3, "Front", front), (4, "Back", back)])
        entries.append(dict(name="flac-no-padding.flac", **written(
            "no padding: a write grows the metadata; two pictures, the last is the cover",
            title="No Padding", artist="Metaflac Artist", kept=["PICTURE"])))

        path = os.path.join(out, "ffmpeg.flac")
        ffmpeg(path, "flac", {"title": "FFmpeg Title", "artist": "FFmpeg Artist", "album": "FFmpeg Album",
                              "genre": "House", "date": "2011", "comment": "FFmpeg comment"},
               "-i", front, "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v", "attached_pic",
               "-metadata:s:v", "comment=Cover (front)")
        entries.append(dict(name="ffmpeg.flac", **written(
            "ffmpeg's file: lower-case keys, its picture before the comment, 8 KB of padding",
            title="FFmpeg Title", artist="FFmpeg Artist", kept=["DESCRIPTION", "PICTURE"])))

        path = os.path.join(out, "id3v2-in-front.flac")
        flac_encoded(path, wav, "--padding=512")
        metaflac(path, [("TITLE", "Behind ID3v2"), ("ARTIST", "Metaflac Artist"), ("GENRE", "Electro"),
                        ("MOOD", "Early")], [(3, "Front", front)])
        # id3v2 writes both tags: ID3v2.3 in front of "fLaC", ID3v1 at the end.
        run("id3v2", "--song", "ID3 Title", "--artist", "ID3 Artist", "--album", "ID3 Album",
            "--comment", "ID3 comment", "--track", "7", path)
        entries.append(dict(name="id3v2-in-front.flac", **written(
            "id3v2's ID3v2.3 tag in front of 'fLaC' and its ID3v1 tag at the end, both kept byte for byte",
            title="Behind ID3v2", artist="Metaflac Artist", kept=["MOOD", "PICTURE"])))
    return entries


# --- WMA ---

def add_attributes(path, picture):
    f = asf.ASF(path)
    tags = f.tags
    # A WM/Picture: type 3 (front cover), its size, MIME type and
    # description as NUL-terminated UTF-16LE, its data.
    tags["WM/Picture"] = [asf.ASFByteArrayAttribute(
        b"\x03" + struct.pack("<I", len(picture)) + "image/jpeg\0".encode("utf-16-le")
        + "Front\0".encode("utf-16-le") + picture)]
    tags["WM/AlbumTitle"] = [asf.ASFUnicodeAttribute("Mutagen Album")]
    tags["WM/Genre"] = [asf.ASFUnicodeAttribute("Deep House")]
    tags["WM/BeatsPerMinute"] = [asf.ASFUnicodeAttribute("1265")]
    tags["WM/Mood"] = [asf.ASFUnicodeAttribute("Late night")]
    tags["OtherTagger/PlayCount"] = [asf.ASFDWordAttribute(42)]
    tags["OtherTagger/Data"] = [asf.ASFByteArrayAttribute(bytes(range(16)))]
    tags["OtherTagger/StreamNote"] = [asf.ASFUnicodeAttribute("Of the audio stream", stream=1)]
    tags["WM/Lyrics"] = [asf.ASFUnicodeAttribute("Lyrics with a language", language=0)]
    f.save()


def make_wma(out):
    os.makedirs(out, exist_ok=True)
    entries = []
    tags = {"title": "FFmpeg WMA Title", "artist": "FFmpeg WMA Artist"}
    # ffmpeg's lower-case 'title' beside the content description's Title.
    kept = ["title"]
    path = os.path.join(out, "ffmpeg-wmav2.wma")
    ffmpeg(path, "wmav2", tags, "-b:a", "24k")
    entries.append(dict(name="ffmpeg-wmav2.wma", **written(
        "ffmpeg's wmav2 file: a title and an artist", title=tags["title"], artist=tags["artist"], kept=kept)))

    tagged = os.path.join(out, "mutagen-attributes.wma")
    write(tagged, read(path))
    add_attributes(tagged, jpeg(32, 24, 3))
    entries.append(dict(name="mutagen-attributes.wma", **written(
        "mutagen's picture and attributes, one in the metadata object, one in the metadata library",
        title=tags["title"], artist=tags["artist"],
        kept=kept + ["WM/Picture", "WM/Mood", "OtherTagger/PlayCount", "OtherTagger/Data", "OtherTagger/StreamNote",
                     "WM/Lyrics"])))
    return entries


def flac_seeds(entries):
    os.makedirs(FLAC_SEEDS, exist_ok=True)
    for entry in entries:
        write(os.path.join(FLAC_SEEDS, entry["name"]), read(os.path.join(FLAC_OUT, entry["name"])))


# --- WMA fuzz seeds ---

ASF_HEADER = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
ASF_EXTENDED_CONTENT = bytes.fromhex("40a4d0d207e3d21197f000a0c95ea850")
ASF_HEADER_EXTENSION = bytes.fromhex("b503bf5f2ea9cf118ee300c00c205365")
ASF_METADATA_LIBRARY = bytes.fromhex("941c23449894d149a1411d134e457054")


def asf_object(guid, payload):
    return guid + struct.pack("<Q", 24 + len(payload)) + payload


def asf_objects(data):
    """The top-level objects of data: (GUID, the whole object) each."""
    out, at = [], 0
    while len(data) - at >= 24:
        size = struct.unpack_from("<Q", data, at + 16)[0]
        if size < 24 or size > len(data) - at:
            break
        out.append((data[at:at + 16], data[at:at + size]))
        at += size
    return out


def asf_header(objects, count=None, reserved=b"\x01\x02"):
    inner = b"".join(objects)
    return ASF_HEADER + struct.pack("<QI", 30 + len(inner), len(objects) if count is None else count) + reserved + inner


def library_attribute(name, kind, value, size=None):
    """A metadata library attribute: language, stream, name length, type,
    value size, the name as NUL-terminated UTF-16LE, the value."""
    encoded = (name + "\0").encode("utf-16-le")
    return struct.pack("<HHHHI", 0, 0, len(encoded), kind, len(value) if size is None else size) + encoded + value


def header_extension(children):
    data = b"".join(children)
    fields = bytes.fromhex("11d2d3abbaa9cf118ee600c00c205365") + b"\x06\x00" + struct.pack("<I", len(data))
    return asf_object(ASF_HEADER_EXTENSION, fields + data)


def make_wma_seeds(wma_dir, out):
    os.makedirs(out, exist_ok=True)
    for name in ("ffmpeg-wmav2.wma", "mutagen-attributes.wma"):
        write(os.path.join(out, name), read(os.path.join(wma_dir, name)))
    data = read(os.path.join(wma_dir, "ffmpeg-wmav2.wma"))
    header = asf_objects(data)[0][1]
    rest = data[len(header):]
    objects = [o for _, o in asf_objects(header[30:])]
    guids = [g for g, _ in asf_objects(header[30:])]
    extended = guids.index(ASF_EXTENDED_CONTENT)
    more_counted = list(objects)
    more_counted[extended] = (objects[extended][:24] + struct.pack("<H", struct.unpack_from("<H", objects[extended], 24)[0] + 1)
                              + objects[extended][26:])
    every_type = [library_attribute("Text", 0, "A text\0".encode("utf-16-le")),
                  library_attribute("Bytes", 1, bytes(range(8))),
                  library_attribute("Bool", 2, b"\x01\x00"),
                  library_attribute("DWord", 3, struct.pack("<I", 7)),
                  library_attribute("QWord", 4, struct.pack("<Q", 2400000000)),
                  library_attribute("Word", 5, struct.pack("<H", 9)),
                  library_attribute("Guid", 6, bytes(range(16))),
                  library_attribute("WM/Picture", 1, b"\x03" + struct.pack("<I", 4) + "image/png\0".encode("utf-16-le")
                                    + "\0".encode("utf-16-le") + b"\x89PNG")]
    library = lambda attributes: asf_object(ASF_METADATA_LIBRARY, struct.pack("<H", len(attributes)) + b"".join(attributes))
    with_library = [header_extension([library(every_type)]) if g == ASF_HEADER_EXTENSION else o
                    for g, o in zip(guids, objects)]
    past_it = [header_extension([library([library_attribute("Huge", 1, b"", 0xFFFFFFF0)])])
               if g == ASF_HEADER_EXTENSION else o for g, o in zip(guids, objects)]
    stated = bytearray(asf_header(objects) + rest)
    struct.pack_into("<Q", stated, 16, 40 << 20)
    seeds = {
        "cut-in-header.wma": data[:len(header) - 4],
        "count-one-high.wma": asf_header(objects, len(objects) + 1) + rest,
        "count-two-low.wma": asf_header(objects, len(objects) - 2) + rest,
        "bytes-no-object-fills.wma": asf_object(ASF_HEADER, header[24:] + bytes(8)) + rest,
        "attributes-counted-not-held.wma": asf_header(more_counted) + rest,
        "library-every-type.wma": asf_header(with_library) + rest,
        "library-value-past-it.wma": asf_header(past_it) + rest,
        "header-states-40mib.wma": bytes(stated),
    }
    for name, content in seeds.items():
        write(os.path.join(out, name), content)


def main():
    flac = make_flac(FLAC_OUT)
    finish(FLAC_OUT, flac, LIMIT)
    flac_seeds(flac)
    finish(WMA_OUT, make_wma(WMA_OUT), LIMIT)
    make_wma_seeds(WMA_OUT, WMA_SEEDS)


if __name__ == "__main__":
    main()
