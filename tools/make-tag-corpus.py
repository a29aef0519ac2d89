#!/usr/bin/python3
"""Makes a corpus of small MP3 and AIFF files tagged the many ways a DJ's
library holds them, for the test that imports them all and checks that a tag
write changes only what the program changed:

    /usr/bin/python3 tools/make-tag-corpus.py FOLDER

FOLDER gets the audio files and "corpus.json", one entry a file:

    {"name": "lame-v1-only.mp3", "expect": "written"}
    {"name": "m4a-named.mp3", "expect": "refused", "why": "not MPEG audio"}
    {"name": "...", "expect": "written", "keeps": ["RVAD"]}

"written": the import rewrites the tag; every value another reader saw before
must read the same after, and the frames named under "keeps" must still be
stored as they are. "refused": the program must not write the file at
all (it is not what its name says, or its tag cannot be read whole), and the
trace says why, with the text given.

The files come from the tools a library meets (lame, ffmpeg, sox, eyeD3, the
id3v2 tool, kid3-cli, mutagen) and, for what no tool writes, from bytes built
here: extended headers, footers, zero-size frames, two tags in a row, grouped
and encrypted frames, UTF-16 without a byte-order mark, a tag whose size runs
into the audio, and "ID3" followed directly by audio. Files of other formats
named .mp3 and .aiff complete it.

Needs sox, lame, ffmpeg, eyed3, id3v2, kid3-cli and python3-mutagen
(tools/install-deps.sh).
"""

import json
import os
import shutil
import struct
import subprocess
import sys

from mutagen import aiff as mutagen_aiff
from mutagen import apev2, id3

WRITTEN = {"expect": "written"}


def refused(why):
    return {"expect": "refused", "why": why}


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- audio -------------------------------------------------------------------


class Audio:
    """The untagged audio every file starts from, made once."""

    def __init__(self, folder):
        self.folder = folder
        self.wav = self.path("tone.wav")
        run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", self.wav, "synth", "1", "sine", "440", "vol", "0.5")
        self.mp3 = self.path("tone.mp3")
        run("lame", "--quiet", "-b", "128", self.wav, self.mp3)
        self.aiff = self.path("tone.aiff")
        run("sox", self.wav, self.aiff)
        self.aifc = self.path("tone.aifc")
        run("sox", self.wav, "-t", "aifc", self.aifc)

    def path(self, name):
        return os.path.join(self.folder, ".base-" + name)

    def mp3_bytes(self):
        with open(self.mp3, "rb") as f:
            return f.read()

    def encode(self, name, *ffmpeg_args):
        out = self.path(name)
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", self.wav, *ffmpeg_args, out)
        return out


# --- hand-built ID3v2 bytes --------------------------------------------------


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def latin1_text(value):
    return b"\x00" + value.encode("latin-1")


def frame23(fid, data, flags=0):
    return fid.encode() + struct.pack(">IH", len(data), flags) + data


def frame24(fid, data, flags=0):
    return fid.encode() + syncsafe(len(data)) + struct.pack(">H", flags) + data


def frame22(fid, data):
    return fid.encode() + struct.pack(">I", len(data))[1:] + data


def tag(version, body, flags=0, padding=0, size=None):
    """An ID3v2 tag: header, body (extended header and frames), zero
    padding. size: what the header says, when it is to lie."""
    length = len(body) + padding if size is None else size
    return b"ID3" + bytes([version, 0, flags]) + syncsafe(length) + body + b"\x00" * padding


def unsynchronise(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0x00):
            out.append(0x00)
    return bytes(out)


def plain_frames23():
    return frame23("TIT2", latin1_text("Hand Title")) + frame23("TPE1", latin1_text("Hand Artist"))


# --- the corpus --------------------------------------------------------------


def make(folder):
    os.makedirs(folder, exist_ok=True)
    audio = Audio(folder)
    entries = []

    def put(name, data, expect):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        entries.append(dict(name=name, **expect))

    def copy(name, source, expect):
        shutil.copyfile(source, os.path.join(folder, name))
        entries.append(dict(name=name, **expect))
        return os.path.join(folder, name)

    mp3 = audio.mp3_bytes()

    # Tools we did not write.
    path = os.path.join(folder, "lame-v23-v1.mp3")
    run("lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", "Lame Title", "--ta", "Lame Artist", "--tl", "Album",
        "--ty", "2020", "--tc", "Lame comment", "--tn", "3/12", "--tg", "Rock", audio.wav, path)
    entries.append(dict(name="lame-v23-v1.mp3", **WRITTEN))
    path = os.path.join(folder, "lame-v1-only.mp3")
    run("lame", "--quiet", "-b", "128", "--id3v1-only", "--tt", "V1 Title", "--ta", "V1 Artist", "--tc", "V1 comment",
        "--tn", "7", "--ty", "1999", "--tg", "Jazz", audio.wav, path)
    entries.append(dict(name="lame-v1-only.mp3", **WRITTEN))

    for version in ("3", "4"):
        name = "ffmpeg-v2%s.mp3" % version
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", audio.wav, "-c:a", "libmp3lame", "-b:a", "128k",
            "-metadata", "title=FFmpeg Title", "-metadata", "artist=FFmpeg Artist", "-metadata", "date=2020",
            "-metadata", "track=3", "-metadata", "comment=FFmpeg comment", "-id3v2_version", version,
            os.path.join(folder, name))
        entries.append(dict(name=name, **WRITTEN))

    lyrics = os.path.join(folder, ".lyrics.txt")
    with open(lyrics, "w") as f:
        f.write("line one\nline two\n")
    for convert, name in ((None, "eyed3-v24.mp3"), ("--to-v2.3", "eyed3-v23.mp3")):
        path = copy(name, audio.mp3, WRITTEN)
        run("eyeD3", "--quiet", "--no-config", "-t", "Eye Title", "-a", "Eye Artist", "-A", "Album",
            "--add-comment", "described:desc:eng", "--add-comment", "plain comment", "--add-lyrics", lyrics,
            "--play-count", "5", "--add-popularity", "someone@example.org:196:12", "-n", "3", "-N", "12",
            "--release-date", "2019-07", "--bpm", "128", "--text-frame", "TKEY:Am", path)
        if convert:
            run("eyeD3", "--quiet", "--no-config", convert, path)
    os.remove(lyrics)

    path = copy("id3v2-tool.mp3", audio.mp3, WRITTEN)
    run("id3v2", "-t", "Tool Title", "-a", "Tool Artist", "-A", "Album", "-y", "2020", "-c", "tool comment",
        "-T", "A1", "-g", "17", path)

    path = copy("kid3.mp3", audio.mp3, WRITTEN)
    run("kid3-cli", "-c", "set title 'Kid Title'", "-c", "set artist 'Kid Artist'", "-c", "set date 2019-07-01T10:00",
        "-c", "set comment 'kid comment'", "-c", "set bpm 128.5", "-c", "set tracknumber 03/12", "-c", "save", path)

    # Everything a tag holds that this program reads and must not disturb.
    def rich(tags):
        tags.add(id3.TIT2(encoding=3, text=["One", "Two"]))
        tags.add(id3.TPE1(encoding=1, text=["Art\u00efst"]))
        tags.add(id3.TCON(encoding=3, text=["Techno", "House"]))
        tags.add(id3.TIT1(encoding=3, text=["Noe\u0308l"]))
        tags.add(id3.TIPL(encoding=3, people=[["producer", "P. Roducer"], ["mix", "M. Ixer"]]))
        tags.add(id3.TBPM(encoding=0, text=["128.5"]))
        tags.add(id3.TKEY(encoding=0, text=["Am"]))
        tags.add(id3.TRCK(encoding=0, text=["03/12"]))
        tags.add(id3.TDRC(encoding=0, text=["2019-07-01T10:00"]))
        tags.add(id3.COMM(encoding=3, lang="deu", desc="", text=["Deutscher Kommentar\nzweite Zeile"]))
        tags.add(id3.COMM(encoding=0, lang="eng", desc="iTunNORM", text=[" 0000044E 00000000"]))
        tags.add(id3.USLT(encoding=3, lang="XXX", desc="", text="line one\r\nline two\x01"))
        tags.add(id3.POPM(email="someone@example.org", rating=196, count=12))
        tags.add(id3.POPM(email="other@example.net", rating=51, count=3))
        tags.add(id3.TXXX(encoding=3, desc="CATALOGNUMBER", text=["CAT-9"]))
        tags.add(id3.UFID(owner="http://musicbrainz.org", data=b"0123-4567"))
        tags.add(id3.PRIV(owner="com.example.other", data=b"\x01\x02\x03"))
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "audio",
                               "cover.png"), "rb") as f:
            png = f.read()
        tags.add(id3.APIC(encoding=0, mime="image/png", type=4, desc="back", data=png))
        tags.add(id3.APIC(encoding=0, mime="image/png", type=3, desc="front", data=png))

    for version in (3, 4):
        name = "mutagen-rich-v2%d.mp3" % version
        path = copy(name, audio.mp3, WRITTEN)
        tags = id3.ID3()
        rich(tags)
        tags.save(path, v2_version=version)
    for source, name in ((audio.aiff, "mutagen-rich.aiff"), (audio.aifc, "mutagen-rich-aifc.aiff")):
        path = copy(name, source, WRITTEN)
        f = mutagen_aiff.AIFF(path)
        f.add_tags()
        rich(f.tags)
        f.save()

    path = copy("mutagen-odd-values.mp3", audio.mp3, WRITTEN)
    tags = id3.ID3()
    tags.add(id3.TRCK(encoding=0, text=["A1"]))
    tags.add(id3.TDRC(encoding=0, text=["2020"]))
    tags.add(id3.TBPM(encoding=0, text=["128 BPM"]))
    tags.add(id3.TIT2(encoding=0, text=["   "]))
    tags.save(path, v2_version=4)

    path = copy("mutagen-month-only.mp3", audio.mp3, WRITTEN)
    tags = id3.ID3()
    tags.add(id3.TDRC(encoding=0, text=["2019-07"]))
    tags.add(id3.TIT2(encoding=0, text=["Month"]))
    tags.save(path, v2_version=4)

    copy("untagged.mp3", audio.mp3, WRITTEN)
    copy("untagged.aiff", audio.aiff, WRITTEN)

    path = copy("mutagen-ape-only.mp3", audio.mp3, WRITTEN)
    ape = apev2.APEv2()
    ape["Title"] = "APE Title"
    ape["Artist"] = "APE Artist"
    ape["Comment"] = "APE comment"
    ape["Track"] = "5"
    ape.save(path)

    # Hand-built tags that TagLib reads faithfully.
    put("hand-v22.mp3", tag(2, frame22("TT2", latin1_text("Two Two")) + frame22("TP1", latin1_text("Artist"))
                            + frame22("COM", b"\x00eng\x00v2.2 comment"), padding=64) + mp3, WRITTEN)
    frames24 = frame24("TIT2", latin1_text("Hand Title")) + frame24("TPE1", latin1_text("Hand Artist"))
    put("hand-v24-ext-header.mp3", tag(4, syncsafe(6) + b"\x01\x00" + frames24, flags=0x40, padding=32) + mp3,
        WRITTEN)
    unsynced_body = unsynchronise(plain_frames23() + frame23("PRIV", b"com.example.sync\x00\xff\xe0\xff\x00\xff"))
    put("hand-v23-unsynchronised.mp3", tag(3, unsynced_body, flags=0x80, padding=16) + mp3, WRITTEN)

    obsolete = (frame23("TIT2", latin1_text("Old Frames")) + frame23("RVAD", b"\x03\x10" + b"\x01\x00" * 4)
                + frame23("EQUA", b"\x10\x80\x00\x00\x10") + frame23("TSIZ", latin1_text("17135"))
                + frame23("TRDA", latin1_text("July 1st, 2019")))
    put("hand-v23-frames-v24-dropped.mp3", tag(3, obsolete, padding=32) + mp3,
        dict(WRITTEN, keeps=["RVAD", "TSIZ", "TRDA"]))

    # Hand-built tags that TagLib does not read whole: a write would lose or
    # corrupt what it skipped.
    put("hand-v23-ext-header.mp3", tag(3, struct.pack(">IHI", 6, 0, 0) + plain_frames23(), flags=0x40, padding=32)
        + mp3, refused("extended header"))
    footer_body = frame24("TIT2", latin1_text("Footer Title")) + frame24("TPE1", latin1_text("Footer Artist"))
    put("hand-v24-footer.mp3", tag(4, footer_body, flags=0x10) + b"3DI\x04\x00\x10" + syncsafe(len(footer_body))
        + mp3, refused("footer"))
    put("hand-zero-size-frame.mp3", tag(3, frame23("TIT2", latin1_text("Before")) + frame23("TALB", b"")
                                        + frame23("TPE1", latin1_text("After")), padding=16) + mp3,
        refused("frame of size 0"))
    put("hand-two-tags.mp3", tag(3, plain_frames23(), padding=8) + tag(3, frame23("TCOM", latin1_text("Second")))
        + mp3, refused("second ID3v2 tag"))
    put("hand-grouped-frame.mp3", tag(4, frame24("TIT2", latin1_text("Grouped")) + frame24(
        "TPE1", b"\x07" + latin1_text("In a group"), flags=0x0040), padding=16) + mp3, refused("grouped"))
    put("hand-encrypted-frame.mp3", tag(3, frame23("TIT2", latin1_text("Plain")) + frame23(
        "TPE1", b"\x80" + b"\x13\x37secret", flags=0x0040), padding=16) + mp3, refused("encrypted"))
    put("hand-utf16-no-bom.mp3", tag(3, frame23("TIT2", b"\x01" + "No BOM".encode("utf-16-le")), padding=16) + mp3,
        refused("byte-order mark"))
    put("hand-id3-then-audio.mp3", b"ID3" + mp3, refused("not a valid ID3v2 header"))
    put("hand-size-into-audio.mp3", tag(3, plain_frames23(), size=len(plain_frames23()) + 600) + mp3,
        refused("neither a frame nor padding"))

    # Files that are not what their names say.
    others = {
        "m4a": audio.encode("x.m4a", "-c:a", "aac"),
        "flac": audio.encode("x.flac"),
        "ogg": audio.encode("x.ogg", "-c:a", "libvorbis"),
        "wma": audio.encode("x.wma", "-c:a", "wmav2"),
    }
    copy("m4a-named.mp3", others["m4a"], refused("MP4"))
    copy("wav-named.mp3", audio.wav, refused("RIFF"))
    copy("aiff-named.mp3", audio.aiff, refused("FORM"))
    copy("flac-named.mp3", others["flac"], refused("FLAC"))
    copy("ogg-named.mp3", others["ogg"], refused("Ogg"))
    copy("wma-named.mp3", others["wma"], refused("ASF"))
    copy("wav-named.aiff", audio.wav, refused("not an AIFF file"))
    copy("mp3-named.aiff", audio.mp3, refused("not an AIFF file"))

    for name in os.listdir(folder):
        if name.startswith(".base-"):
            os.remove(os.path.join(folder, name))
    with open(os.path.join(folder, "corpus.json"), "w") as f:
        json.dump(entries, f, indent=1)
    return entries


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    make(sys.argv[1])


if __name__ == "__main__":
    main()
