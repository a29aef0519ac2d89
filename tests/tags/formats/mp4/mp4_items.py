#!/usr/bin/python3
"""Prints the items of an MP4 file's tag as mutagen reads them, one a line,
for the tag tests to compare with what the program wrote:

    <key>\t<value>

Texts as UTF-8, numbers in decimal, a track number as "n/count", pictures
and the bytes of other items as hex; an item whose layout mutagen does not
parse (it keeps such items as they are) as "RAW:<key>" with the hex of the
item's payload. Exit code 2 when the file has no tag.
"""

import sys

from mutagen import mp4


def text(value):
    if isinstance(value, mp4.MP4Cover):
        return "cover:" + bytes(value).hex()
    if isinstance(value, mp4.MP4FreeForm):
        return bytes(value).decode("utf-8", "replace")
    if isinstance(value, tuple):
        return "/".join(str(v) for v in value)
    if isinstance(value, bytes):
        return value.hex()
    return str(value)


def main():
    tags = mp4.MP4(sys.argv[1]).tags
    if tags is None:
        return 2
    for key in sorted(tags.keys()):
        for value in tags[key]:
            sys.stdout.write("%s\t%s\n" % (key, text(value)))
    for key, atoms in sorted(getattr(tags, "_failed_atoms", {}).items()):
        for atom in atoms:
            sys.stdout.write("RAW:%s\t%s\n" % (key, bytes(atom).hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
