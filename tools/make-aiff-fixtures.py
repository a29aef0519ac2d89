#!/usr/bin/python3
"""Makes the small AIFF files the AIFF oracle test imports, with the list of
what an import must do with each ("fixtures.json"), and two seeds of the id3
fuzz target:

    /usr/bin/python3 tools/make-aiff-fixtures.py [OUT_DIR [SEED_DIR]]

OUT_DIR defaults to tests/data/audio/aiff, SEED_DIR to fuzz/seeds/id3. The
files are committed, so the tests need no encoder or tagger; run this again
only to change them. Needs ffmpeg and python3-mutagen. ffmpeg runs
bit-exact and mutagen adds no padding, so a rerun gives the same bytes.

Every file is ffmpeg's AIFF output of a short 440 Hz tone at 8 kHz, 16-bit
mono, and stays under 8 KB. ffmpeg keeps a title in a 'NAME' chunk, an
author in 'AUTH', a comment in 'ANNO' and a copyright in '(c) ', a text of
odd length followed by a NUL that the chunk's size counts (so "Midnight
Drive" has none), and writes no ID3 chunk. Files an import writes
("written"); for each the list gives the title and artist the collection
must show, the comment it shows ("values") where the file has one, and
("ffprobe_after") the tags ffprobe must read with another value once the
title went into the ID3 tag:

  ffmpeg-text-chunks.aiff       NAME "Midnight Drive", AUTH "Nora Vale",
                                ANNO "Warm-up set", (c) "(c) Mirafold":
                                the collection's title, artist and comment
  ffmpeg-name-only.aiff         NAME "Lone Title" alone
  ffmpeg-name-beside-id3.aiff   NAME "Chunk Name" and AUTH "Chunk Author",
                                then an 'ID3 ' chunk from mutagen with TIT2
                                "ID3 Title", no TPE1, and frames of other
                                programs (a TXXX, a COMM with a description,
                                a POPM of another e-mail, a PRIV of another
                                owner) that a write keeps: the ID3 title
                                wins, the artist comes from AUTH
  ffmpeg-cp1252-name.aiff       NAME "Caf\\xe9 Noir" in Windows-1252 bytes,
                                shown as "Caf\u00e9 Noir"; ffprobe reads the
                                byte as U+FFFD from NAME, and the title from
                                the ID3 tag once one is written
  ffmpeg-aifc-text-chunks.aiff  an AIFC form (FVER, COMM of compression
                                'sowt', from ffmpeg's pcm_s16le) with NAME
                                "AIFC Title" and AUTH "AIFC Author"
  ffmpeg-no-metadata.aiff       no text chunk at all: the title is the
                                file's name

Files an import must leave byte for byte ("refused"; "trace": what the
trace's reason says):

  hostile-ssnd-overruns-file.aiff  NAME "Overrun Title", and an 'SSND' whose
                                   size runs 4,000 bytes past the file
  wav-named.aiff                   ffmpeg's WAV file with a title, named
                                   .aiff

The seeds are ffmpeg-text-chunks.aiff and ffmpeg-name-beside-id3.aiff
whole, named as the id3 seeds are (NAME-aiff.bin).
"""

import os
import struct
import subprocess
import sys
import tempfile

from mutagen import id3
from mutagen.aiff import AIFF

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_list import finish, read, refused, write, written  # noqa: E402
from riff_chunks import IFF_ORDER, parse  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data", "audio", "aiff")
SEEDS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "fuzz", "seeds", "id3")
LIMIT = 8 * 1024
SECONDS = 0.25
SEED_FILES = ("ffmpeg-text-chunks.aiff", "ffmpeg-name-beside-id3.aiff")

# ffmpeg's metadata keys, by the chunk each goes to.
TEXT_CHUNKS = {"title": "Midnight Drive", "author": "Nora Vale", "comment": "Warm-up set",
               "copyright": "(c) Mirafold"}


def ffmpeg(path, tags, codec=None):
    """ffmpeg's file of the tone with the tags (text, or bytes passed on as
    they are), of the format the path's extension names (AIFF for ".aiff");
    codec None keeps ffmpeg's default for it."""
    args = [b"ffmpeg", b"-nostdin", b"-v", b"error", b"-y", b"-f", b"lavfi",
            b"-i", b"sine=frequency=440:sample_rate=8000:duration=%g" % SECONDS, b"-ac", b"1"]
    if codec:
        args += [b"-c:a", codec.encode("ascii")]
    args += [b"-fflags", b"+bitexact", b"-flags:a", b"+bitexact"]
    for key, value in tags.items():
        args += [b"-metadata", key.encode("ascii") + b"=" + (value if isinstance(value, bytes) else value.encode())]
    subprocess.run(args + [os.fsencode(path)], check=True)


def tag_id3(path, frames):
    """mutagen's 'ID3 ' chunk of the frames, ID3v2.4, without padding."""
    audio = AIFF(path)
    audio.add_tags()
    for frame in frames:
        audio.tags.add(frame)
    audio.save(v2_version=4, padding=lambda info: 0)


def ssnd_past_file(data):
    ssnd = parse(data, order=IFF_ORDER).find(b"FORM", b"SSND")
    out = bytearray(data)
    struct.pack_into(">I", out, ssnd.offset + 4, ssnd.size() + 4000)
    return bytes(out)


def shows(about, title, artist="", comment=None, ffprobe_after=None):
    """A file the import writes, whose track the collection shows with this
    title, artist and comment."""
    extra = dict(title=title, artist=artist)
    if comment:
        extra.update(values={"comment": comment})
    if ffprobe_after:
        extra.update(ffprobe_after=ffprobe_after)
    return written(about, **extra)


def make_set(out):
    os.makedirs(out, exist_ok=True)
    entries = []

    def made(name, expect, tags, codec=None, frames=None):
        path = os.path.join(out, name)
        ffmpeg(path, tags, codec)
        if frames:
            tag_id3(path, frames)
        entries.append(dict(name=name, **expect))
        return path

    made("ffmpeg-text-chunks.aiff", shows("NAME, AUTH, ANNO and (c) from ffmpeg", "Midnight Drive", "Nora Vale",
                                          "Warm-up set"), TEXT_CHUNKS)
    made("ffmpeg-name-only.aiff", shows("a NAME alone", "Lone Title"), {"title": "Lone Title"})
    made("ffmpeg-name-beside-id3.aiff",
         shows("NAME and AUTH beside an ID3 chunk with another title and no artist", "ID3 Title", "Chunk Author"),
         {"title": "Chunk Name", "author": "Chunk Author"},
         frames=(id3.TIT2(encoding=3, text="ID3 Title"), id3.TXXX(encoding=3, desc="tagger", text="mutagen"),
                 id3.COMM(encoding=3, lang="eng", desc="Tagger note", text="kept as it is"),
                 id3.POPM(email="rater@example.org", rating=196, count=3),
                 id3.PRIV(owner="org.example.tool", data=b"\x01\x02\x03")))
    made("ffmpeg-cp1252-name.aiff",
         shows("a NAME in Windows-1252 bytes", "Caf\u00e9 Noir", ffprobe_after={"title": "Caf\u00e9 Noir"}),
         {"title": b"Caf\xe9 Noir"})
    made("ffmpeg-aifc-text-chunks.aiff", shows("an AIFC form with NAME and AUTH", "AIFC Title", "AIFC Author"),
         {"title": "AIFC Title", "author": "AIFC Author"}, codec="pcm_s16le")
    made("ffmpeg-no-metadata.aiff", shows("no text chunk", "ffmpeg-no-metadata"), {})

    with tempfile.TemporaryDirectory(prefix="mf-aiff-") as work:
        path = os.path.join(work, "overrun.aiff")
        ffmpeg(path, {"title": "Overrun Title"})
        name = "hostile-ssnd-overruns-file.aiff"
        write(os.path.join(out, name), ssnd_past_file(read(path)))
        entries.append(dict(name=name, **refused("SSND runs past the end of the file",
                                                 "runs past its form or the file")))
        wave = os.path.join(work, "wave.wav")
        ffmpeg(wave, {"title": "Wave Title"})
        name = "wav-named.aiff"
        write(os.path.join(out, name), read(wave))
        entries.append(dict(name=name, **refused("ffmpeg's WAV file named .aiff", "not an AIFF file: a RIFF file")))
    return entries


def main():
    finish(OUT, make_set(OUT), LIMIT)
    os.makedirs(SEEDS, exist_ok=True)
    for name in SEED_FILES:
        write(os.path.join(SEEDS, os.path.splitext(name)[0] + "-aiff.bin"), read(os.path.join(OUT, name)))


if __name__ == "__main__":
    main()
