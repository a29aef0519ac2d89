#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/shortcut.cpp: a few valid shortcut files.

The layout is the one tests/krn/ShortcutTest.cpp builds: a 0x4C-byte header,
an optional target ID list, the link info with the local base path, the
counted strings NAME and RELATIVE_PATH, and the extra-data terminator.

    tools/make-lnk-seeds.py [OUTPUT_FOLDER]    (default fuzz/seeds/shortcut)
"""
import os
import struct
import sys

CLSID = bytes([0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46])


def utf16(text):
    return text.encode("utf-16-le")


def counted(text, unicode):
    data = utf16(text) if unicode else text.encode("cp1252")
    return struct.pack("<H", len(text)) + data


def link_info(ansi_base, ansi_suffix="", unicode_base=None):
    header_size = 0x24 if unicode_base is not None else 0x1C
    body = bytearray(header_size)
    volume_at = len(body)
    body += struct.pack("<IIII", 0x11, 3, 0x1234, 0x10) + b"\0"   # VolumeID, empty label
    base_at = len(body)
    body += ansi_base.encode("cp1252") + b"\0"
    suffix_at = len(body)
    body += ansi_suffix.encode("cp1252") + b"\0"
    offsets = [volume_at, base_at, 0, suffix_at]   # network offset unused
    if unicode_base is not None:
        unicode_base_at = len(body)
        body += utf16(unicode_base) + b"\0\0"
        unicode_suffix_at = len(body)
        body += b"\0\0"
        offsets += [unicode_base_at, unicode_suffix_at]
    # size, header size, flags (VolumeIDAndLocalBasePath), then the offsets
    struct.pack_into("<III", body, 0, len(body), header_size, 1)
    struct.pack_into("<" + "I" * len(offsets), body, 12, *offsets)
    return bytes(body)


def link(id_list=False, info=None, name=None, relative=None, unicode=True):
    flags = 0
    if id_list:
        flags |= 1 << 0
    if info is not None:
        flags |= 1 << 1
    if name is not None:
        flags |= 1 << 2
    if relative is not None:
        flags |= 1 << 3
    if unicode:
        flags |= 1 << 7
    out = bytearray(struct.pack("<I", 0x4C) + CLSID + struct.pack("<I", flags))
    out += bytes(0x4C - len(out))   # attributes, times, size, icon, show command, hot key
    if id_list:
        out += struct.pack("<HH", 6, 4) + b"\xAA\xBB" + struct.pack("<H", 0)
    if info is not None:
        out += info
    if name is not None:
        out += counted(name, unicode)
    if relative is not None:
        out += counted(relative, unicode)
    out += struct.pack("<I", 0)   # terminal extra-data block
    return bytes(out)


SEEDS = {
    "local-base-path.lnk": link(id_list=True, info=link_info("C:\\Music\\House\\a.mp3"),
                                name="My track", relative="..\\elsewhere\\other.mp3"),
    "relative-only.lnk": link(name="comment", relative="..\\music\\b.mp3"),
    "unicode-link-info.lnk": link(info=link_info("C:\\M?sica\\?.mp3",
                                                 unicode_base="C:\\M\u00FAsica\\\u2603.mp3"),
                                  relative=".\\\u2603.mp3"),
    "ansi-strings-suffix.lnk": link(info=link_info("C:\\Music\\", ansi_suffix="Caf\u00E9.mp3"),
                                    name="ansi", relative=".\\Caf\u00E9.mp3", unicode=False),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("fuzz", "seeds", "shortcut")
    os.makedirs(folder, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
