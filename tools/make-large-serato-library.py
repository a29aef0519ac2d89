#!/usr/bin/python3
"""Makes a large Serato ScratchLive folder whose audio files are all absent,
for the benchmarks of the database run's reading and playlist building.

    /usr/bin/python3 tools/make-large-serato-library.py FOLDER --tracks N --crates C
    /usr/bin/python3 tools/make-large-serato-library.py FOLDER --subcrates S [--tracks N]

FOLDER becomes the Serato folder: its "database V2" and the crate files of
its "Subcrates" folder. No audio file is written: every track path names a
file under the folder "Mirafold absent tracks" at the root of FOLDER's
volume, which must not exist, so the run prints one "file does not exist"
line per track and writes the collection file with every track's location.

--tracks N --crates C: N tracks of ten fields each (the path, about 80
characters, among texts and a number, as Serato writes them); C crates, a
fifth of them at the top and the rest four to a parent ("Crate 007" and
"Crate 007%%Part 1" to "%%Part 4"); crate k holds every track whose number
is k modulo C, so the crates hold N entries in all.

--subcrates S: one parent crate "Parent" of 100 tracks and S crates below
it ("Parent%%Child 0000", ...) of 50 tracks each, all from a database of N
tracks (default 10,000); the parent's playlist ends with 100 + 50 * S
entries.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serato_format import CRATE_VERSION, DATABASE_VERSION, record, text  # noqa: E402

ABSENT_FOLDER = "Mirafold absent tracks"


def track_path(n):
    album = n // 12
    artist = album // 4
    return "%s/Artist %04d/Album %05d (2019)/%02d - Artist %04d - Track title %07d.mp3" % (
        ABSENT_FOLDER, artist, album, n % 12 + 1, artist, n)


def database_record(n):
    album = n // 12
    artist = album // 4
    return record("otrk", text("ttyp", "mp3") + text("pfil", track_path(n))
                  + text("tsng", "Track title %07d" % n) + text("tart", "Artist %04d" % artist)
                  + text("talb", "Album %05d" % album) + text("tgen", "Genre %02d" % (n % 30))
                  + text("tlen", "03:45.12") + text("tbit", "320.0kbps")
                  + text("tbpm", "%d.00" % (90 + n % 80))
                  + record("uadd", struct.pack(">I", 1500000000 + n)))


def write_database(folder, tracks):
    with open(os.path.join(folder, "database V2"), "wb") as f:
        f.write(text("vrsn", DATABASE_VERSION))
        for n in range(tracks):
            f.write(database_record(n))


def write_crate(folder, name, numbers):
    payload = [text("vrsn", CRATE_VERSION),
               record("osrt", text("tvcn", "song") + record("brev", b"\x00")),
               record("ovct", text("tvcn", "song") + text("tvcw", "0"))]
    payload += [record("otrk", text("ptrk", track_path(n))) for n in numbers]
    with open(os.path.join(folder, "Subcrates", name + ".crate"), "wb") as f:
        f.write(b"".join(payload))


def crate_names(count):
    """A fifth at the top, each with up to four children."""
    parents = max(1, count // 5)
    names = ["Crate %03d" % p for p in range(parents)]
    part = 0
    while len(names) < count:
        names.append("Crate %03d%%%%Part %d" % (part % parents, part // parents + 1))
        part += 1
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--tracks", type=int, default=0)
    parser.add_argument("--crates", type=int, default=0)
    parser.add_argument("--subcrates", type=int, default=0)
    args = parser.parse_args()

    os.makedirs(os.path.join(args.folder, "Subcrates"), exist_ok=True)
    if args.subcrates > 0:
        tracks = args.tracks or 10000
        write_database(args.folder, tracks)
        write_crate(args.folder, "Parent", range(100))
        for k in range(args.subcrates):
            write_crate(args.folder, "Parent%%%%Child %04d" % k, [(k * 50 + j) % tracks for j in range(50)])
    else:
        if args.tracks <= 0:
            parser.error("--tracks or --subcrates is needed")
        write_database(args.folder, args.tracks)
        for k, name in enumerate(crate_names(args.crates)):
            write_crate(args.folder, name, range(k, args.tracks, args.crates))
    return 0


if __name__ == "__main__":
    sys.exit(main())
