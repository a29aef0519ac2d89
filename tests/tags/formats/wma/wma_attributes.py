#!/usr/bin/python3
"""Prints the header attributes of an ASF (WMA) file as mutagen reads them,
one a line, for the tag tests to compare with what the program wrote:

    <name>\t<value>

Texts as UTF-8, numbers in decimal, bytes and pictures (their data) as hex.
Exit code 2 when the file has no attributes.
"""

import sys

from mutagen import asf


def text(value):
    if isinstance(value, asf.ASFByteArrayAttribute):
        return value.value.hex()
    if isinstance(value, asf.ASFUnicodeAttribute):
        return value.value
    return str(value.value)


def main():
    tags = asf.ASF(sys.argv[1]).tags
    if not tags:
        return 2
    for name, values in sorted(tags.items()):
        for value in values:
            sys.stdout.write("%s\t%s\n" % (name, text(value)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
