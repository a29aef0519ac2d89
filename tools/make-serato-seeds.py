#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/seratodb.cpp: small Serato library files.

A file is a run of records: a 4-byte tag, a big-endian u32 length and that
many payload bytes. A text payload is UTF-16BE. "database V2" starts with
the version record "2.0/Serato Scratch LIVE Database" and holds one 'otrk'
record per track whose sub-records carry the path ('pfil') among other
fields; a crate starts with "1.0/Serato ScratchLive Crate" and each 'otrk'
opens with the path ('ptrk'). Every input is read both ways by the target,
so each seed serves both readers.

    tools/make-serato-seeds.py [OUTPUT_FOLDER]    (default fuzz/seeds/seratodb)
"""
import os
import struct
import sys

from serato_format import CRATE_VERSION, DATABASE_VERSION, record, text, track


DATABASE = text("vrsn", DATABASE_VERSION)
CRATE = text("vrsn", CRATE_VERSION)


def database_track(path):
    return track(text("ttyp", "mp3"), text("pfil", path), text("tsng", "Title"),
                 record("uadd", struct.pack(">I", 1500000000)), record("bmis", b"\x00"))


SEEDS = {
    "database-tracks.bin": DATABASE + database_track("Music/a.mp3")
    + record("osrt", text("tvcn", "song")) + database_track("Music/Live Sets/b:c\\d.mp3")
    + database_track("Music/\U0001F3B5.mp3"),
    "database-skipped-paths.bin": DATABASE + database_track("../up.mp3")
    + database_track("a/./b.mp3") + database_track("x\0.mp3") + track(record("pfil", b"")),
    "database-cut.bin": (DATABASE + database_track("Music/a.mp3") + database_track("Music/b.mp3"))[:-7],
    "crate-tracks.bin": CRATE + text("osrt", "song") + track(text("ptrk", "Music/a.mp3"))
    + track(text("ptrk", "Music/a.mp3")) + track(text("tsng", "x"), text("ptrk", "no.mp3"))
    + track(text("ptrk", "//Music//b.mp3")),
    "crate-short-otrk.bin": CRATE + record("otrk", b"ab") + track(text("ptrk", "a.mp3")),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "seeds", "seratodb")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
