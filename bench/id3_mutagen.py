#!/usr/bin/python3
"""What a user might run instead of this program's tag write: for every MP3
file in the folder, mutagen adds a 4 KB private frame to its ID3v2 tag and
saves the file. bench_id3 times it over the same files as its own write.

    /usr/bin/python3 bench/id3_mutagen.py FOLDER
"""

import os
import sys

from mutagen import id3

DATA = bytes(range(256)) * 16  # 4096 bytes


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".mp3"):
            continue
        path = os.path.join(folder, name)
        tags = id3.ID3(path)
        tags.add(id3.PRIV(owner="bench", data=DATA))
        tags.save(path)


if __name__ == "__main__":
    main()
