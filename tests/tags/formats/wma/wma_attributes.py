#!/usr/bin/python3
"""Prints the header attributes of an ASF (WMA) file as mutagen reads them,
one a line, for the tag tests to compare with what the program wrote:

    <name>\t<value>

Texts as UTF-8, numbers in decimal, bytes as hex; each WM/Picture also as
the picture it holds:

    PICTURE\t<hex of its data>

Exit code 2 when the file has no attributes.
"""

import struct
import sys

from mutagen import asf


def text(value):
    if isinstance(value, asf.ASFByteArrayAttribute):
        return value.value.hex()
    if isinstance(value, asf.ASFUnicodeAttribute):
        return value.value
    return str(value.value)


def utf16z_end(data, at):
    """The offset behind the NUL-terminated UTF-16LE text at at."""
    while at < len(data) and data[at:at + 2] != b"\0\0":
        at += 2
    return at + 2


def picture_data(value):
    """A WM/Picture's data: behind its type, its size, and its MIME type and
    description (NUL-terminated UTF-16LE)."""
    size = struct.unpack_from("<I", value, 1)[0]
    at = utf16z_end(value, utf16z_end(value, 5))
    return value[at:at + size]


def main():
    tags = asf.ASF(sys.argv[1]).tags
    if not tags:
        return 2
    for name, values in sorted(tags.items()):
        for value in values:
            sys.stdout.write("%s\t%s\n" % (name, text(value)))
            if name == "WM/Picture":
                sys.stdout.write("PICTURE\t%s\n" % picture_data(value.value).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
