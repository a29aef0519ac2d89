#!/usr/bin/python3
"""Makes the small audio files the tag tests read, and the id3 fuzz seeds.

    /usr/bin/python3 tools/make-audio-fixtures.py [OUT_DIR [SEED_DIR]]

OUT_DIR defaults to tests/data/audio, SEED_DIR to fuzz/seeds/id3. The files
are committed, so the tests need no encoder; run this again only to change
them. Needs ffmpeg (its libmp3lame encoder) and python3-mutagen, both
installed by tools/install-deps.sh.

  tone.mp3          1 s of a 440 Hz tone, MPEG-1 layer III, 44.1 kHz mono,
                    48 kbit/s, no tag at all (ffmpeg)
  tone.aiff         0.15 s of a 440 Hz tone, 16-bit mono 22.05 kHz, with an
                    odd-sized APPL chunk (and its pad byte) between COMM and
                    SSND (written here byte by byte)
  tagged-v23.mp3    tone.mp3 tagged by mutagen as ID3v2.3, Latin-1 and
                    UTF-16 frames
  tagged-v24.mp3    tone.mp3 tagged by mutagen as ID3v2.4, UTF-8 frames
  tagged.aiff       tone.aiff tagged by mutagen as ID3v2.4
  cover.png         the 8 x 8 picture in the tagged files' APIC frames

Each file stays under 8 KB. The tag values are those the tests expect; keep
both in step.
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from mutagen import aiff as mutagen_aiff
from mutagen import id3

from serato_format import markers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data", "audio")
SEEDS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "fuzz", "seeds", "id3")
LIMIT = 8 * 1024


def make_mp3(path):
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=44100:duration=1",
         "-ac", "1", "-c:a", "libmp3lame", "-b:a", "48k",
         "-write_xing", "0", "-id3v2_version", "0", "-write_id3v1", "0",
         "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact",
         "-f", "mp3", path],
        check=True)


def extended80(value):
    """An IEEE 754 80-bit extended float, big-endian, as AIFF's COMM holds it."""
    exponent = 16383 + int(math.floor(math.log2(value)))
    mantissa = int(value * (1 << (63 - (exponent - 16383))))
    return struct.pack(">HQ", exponent, mantissa)


def chunk(cid, data):
    body = cid + struct.pack(">I", len(data)) + data
    return body + (b"\0" if len(data) % 2 else b"")


def make_aiff(path):
    rate, frames = 22050, 3307
    samples = b"".join(
        struct.pack(">h", int(12000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(frames))
    comm = struct.pack(">hIh", 1, frames, 16) + extended80(rate)
    appl = b"mfxt" + b"odd"          # 7 bytes: the chunk carries a pad byte
    ssnd = struct.pack(">II", 0, 0) + samples
    body = b"AIFF" + chunk(b"COMM", comm) + chunk(b"APPL", appl) + chunk(b"SSND", ssnd)
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


def make_png(path):
    width = height = 8
    raw = b"".join(
        b"\0" + b"".join(bytes((x * 32, y * 32, 128)) for x in range(width)) for y in range(height))

    def png_chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)
    return data


def add_frames(tags, v24, picture):
    """The frames every tagged fixture carries. v2.3 files get Latin-1 and
    UTF-16 texts, v2.4 files UTF-8."""
    latin1, utf16, utf8 = 0, 1, 3
    wide = utf8 if v24 else utf16
    tags.add(id3.TIT2(encoding=latin1, text="Caf\u00e9 Latin"))
    tags.add(id3.TPE1(encoding=wide, text="\u00c4rtist \u2603"))
    tags.add(id3.TALB(encoding=wide, text="Album \u00f8"))
    tags.add(id3.TIT1(encoding=latin1, text="Grouping"))
    tags.add(id3.TPUB(encoding=latin1, text="Label"))
    tags.add(id3.TCOM(encoding=wide, text="Composer \u00e9"))
    tags.add(id3.TPE4(encoding=latin1, text="Remixer"))
    tags.add(id3.TRCK(encoding=latin1, text="3/12"))
    tags.add(id3.TCON(encoding=latin1, text="Techno"))
    tags.add(id3.TBPM(encoding=latin1, text="126"))
    tags.add(id3.TKEY(encoding=latin1, text="Am"))
    if v24:
        tags.add(id3.TDRC(encoding=latin1, text="2009-03-07T10:00"))
    else:
        tags.add(id3.TYER(encoding=latin1, text="2009"))
        tags.add(id3.TDAT(encoding=latin1, text="0703"))
    # A described comment first: the reader takes the one without description.
    tags.add(id3.COMM(encoding=latin1, lang="eng", desc="iTunNORM", text=" 0000044E 00000311"))
    tags.add(id3.COMM(encoding=wide, lang="eng", desc="", text="Comment \u00fc"))
    tags.add(id3.USLT(encoding=wide, lang="eng", desc="", text="La la \u00e4"))
    tags.add(id3.POPM(email="someone@example.org", rating=196, count=12))
    tags.add(id3.APIC(encoding=latin1, mime="image/png", type=3, desc="", data=picture))
    # Serato's markers: cue 1 at 1000, loop 2 from 2000 to 6000.
    tags.add(id3.GEOB(encoding=latin1, mime="application/octet-stream", filename="",
                      desc="Serato Markers_", data=markers({1: 1000}, {2: (2000, 6000)})))
    tags.add(id3.PRIV(owner="com.example.other", data=b"\x01\x02\x03"))


def tag_mp3(source, path, v24, picture):
    shutil.copyfile(source, path)
    tags = id3.ID3()
    add_frames(tags, v24, picture)
    tags.save(path, v2_version=4 if v24 else 3, padding=lambda info: 0)


def tag_aiff(source, path, picture):
    shutil.copyfile(source, path)
    audio = mutagen_aiff.AIFF(path)
    audio.add_tags()
    add_frames(audio.tags, True, picture)
    audio.save(v2_version=4, padding=lambda info: 0)


def main():
    os.makedirs(OUT, exist_ok=True)
    os.makedirs(SEEDS, exist_ok=True)
    picture = make_png(os.path.join(OUT, "cover.png"))
    make_mp3(os.path.join(OUT, "tone.mp3"))
    make_aiff(os.path.join(OUT, "tone.aiff"))
    tag_mp3(os.path.join(OUT, "tone.mp3"), os.path.join(OUT, "tagged-v23.mp3"), False, picture)
    tag_mp3(os.path.join(OUT, "tone.mp3"), os.path.join(OUT, "tagged-v24.mp3"), True, picture)
    tag_aiff(os.path.join(OUT, "tone.aiff"), os.path.join(OUT, "tagged.aiff"), picture)

    for name in sorted(os.listdir(OUT)):
        size = os.path.getsize(os.path.join(OUT, name))
        if size >= LIMIT:
            sys.exit(f"{name} is {size} bytes, not under {LIMIT}")

    # Fuzz seeds: each tagged MP3's tag with the first audio frames after it,
    # and the tagged AIFF file whole.
    for name, keep in (("tagged-v23.mp3", 3000), ("tagged-v24.mp3", 3000), ("tagged.aiff", None)):
        with open(os.path.join(OUT, name), "rb") as f:
            data = f.read()
        with open(os.path.join(SEEDS, os.path.splitext(name)[0] + "-" + name.split(".")[-1] + ".bin"), "wb") as f:
            f.write(data[:keep] if keep else data)


if __name__ == "__main__":
    main()
