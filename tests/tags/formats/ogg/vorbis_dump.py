#!/usr/bin/python3
"""Prints an Ogg Vorbis file as mutagen reads it, a line each, for the tag
tests to compare with what the program wrote:

    vendor\t<vendor text>
    field\t<KEY as stored>=<value>      every comment field, in file order
    packet:<n>\t<md5 of its bytes> <granule of the page it ends on>

Packets are counted from 0 (identification header) over every page of the
first stream, reassembled by mutagen's own page reader. Exit code 1 when
mutagen cannot read the file.
"""

import hashlib
import sys

from mutagen.ogg import OggPage
from mutagen.oggvorbis import OggVorbis


def main():
    path = sys.argv[1]
    try:
        vorbis = OggVorbis(path)
    except Exception as e:  # noqa: BLE001 - any failure is the answer
        print(f"mutagen: {e}", file=sys.stderr)
        sys.exit(1)
    print(f"vendor\t{vorbis.tags.vendor}")
    for key, value in vorbis.tags:
        print(f"field\t{key}={value}".replace("\n", "\\n"))
    with open(path, "rb") as f:
        pages = []
        while True:
            try:
                pages.append(OggPage(f))
            except EOFError:
                break
    serial = pages[0].serial
    pages = [p for p in pages if p.serial == serial]
    index = 0
    partial = b""
    for page in pages:
        packets = page.packets
        for i, data in enumerate(packets):
            last = i == len(packets) - 1
            if i == 0 and page.continued:
                data = partial + data
                partial = b""
            if last and not page.complete:
                partial = data
                continue
            print(f"packet:{index}\t{hashlib.md5(data).hexdigest()} {page.position}")
            index += 1


if __name__ == "__main__":
    main()
