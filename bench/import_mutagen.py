#!/usr/bin/python3
"""What an expert would script instead of this program's import, done as
cheaply as mutagen and Pillow allow. bench/import_speed.py times it against
the program's database run over the same files on a tmpfs.

    /usr/bin/python3 bench/import_mutagen.py FOLDER

For every .mp3 file under FOLDER (sorted, subfolders included):
1. read the ID3 tag with mutagen (id3.ID3(path));
2. open the first APIC picture with Pillow and set JPEG draft mode for
   RGB at twice the thumbnail's size (Image.draft, so libjpeg decodes at
   1/2, 1/4 or 1/8 scale when that still covers it);
3. resize it with Lanczos and reducing_gap=2.0 to fit inside 186 x 125,
   the aspect kept (the cover-art store's main thumbnail);
4. add a 4 KB PRIV frame (the thumbnail's first 4096 bytes of pixels, zero
   filled) and save the tag in place (mutagen's ID3.save: the tag is
   rewritten where it is, using its padding; no copy, no fsync).

Prints the number of files and pictures handled.
"""

import io
import os
import sys

from mutagen import id3
from PIL import Image

THUMBNAIL = (186, 125)
PRIV_BYTES = 4096
REDUCING_GAP = 2.0


def fitted(width, height):
    """The largest size with the picture's aspect that fits in THUMBNAIL."""
    scale = min(THUMBNAIL[0] / width, THUMBNAIL[1] / height)
    return max(1, round(width * scale)), max(1, round(height * scale))


def thumbnail(data):
    picture = Image.open(io.BytesIO(data))
    size = fitted(*picture.size)
    picture.draft("RGB", (int(size[0] * REDUCING_GAP), int(size[1] * REDUCING_GAP)))
    return picture.resize(size, Image.LANCZOS, reducing_gap=REDUCING_GAP)


def handle(path):
    tags = id3.ID3(path)
    pictures = tags.getall("APIC")
    pixels = b""
    if pictures:
        pixels = thumbnail(pictures[0].data).tobytes()[:PRIV_BYTES]
    tags.add(id3.PRIV(owner="bench", data=pixels.ljust(PRIV_BYTES, b"\x00")))
    tags.save(path)
    return bool(pictures)


def main():
    folder = sys.argv[1]
    paths = sorted(os.path.join(base, name) for base, _, names in os.walk(folder)
                   for name in names if name.endswith(".mp3"))
    pictures = sum(handle(path) for path in paths)
    print("%d files, %d pictures" % (len(paths), pictures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
