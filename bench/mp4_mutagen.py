#!/usr/bin/python3
"""What a user might run instead of this program's tag write: for every MP4
file in the folder, mutagen sets the title, the artist and the BPM and a
4 KB freeform item, and saves the file. bench_mp4 times it over the same
files as its own write; ROUND goes into the values, so each run changes
every file.

    /usr/bin/python3 bench/mp4_mutagen.py FOLDER ROUND
"""

import os
import sys

from mutagen import mp4

DATA = bytes(range(256)) * 16  # 4096 bytes


def main():
    folder, round_ = sys.argv[1], int(sys.argv[2])
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".m4a"):
            continue
        audio = mp4.MP4(os.path.join(folder, name))
        audio.tags["\u00a9nam"] = ["Bench title %d" % round_]
        audio.tags["\u00a9ART"] = ["Bench artist %d" % round_]
        audio.tags["tmpo"] = [100 + round_ % 50]
        audio.tags["----:com.apple.iTunes:bench"] = [mp4.MP4FreeForm(DATA, dataformat=mp4.AtomDataType.IMPLICIT)]
        audio.save()


if __name__ == "__main__":
    main()
