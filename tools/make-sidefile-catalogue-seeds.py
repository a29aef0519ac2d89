#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/sidefiles.cpp and fuzz/catalogue.cpp.

sidefiles: analysis side files, little-endian. A stripes file is the format
byte 4, u32 256, the 256 id bytes, u32 N and N bytes; a transients file has
the same header and then the payload: byte 1, a signed u32 block count, and
per block (at most two are read) a u32 count and count x 8 bytes. The target
runs every reader on every input, so bare payloads are seeds as well.

catalogue: compiled message catalogues: magic 0x950412de in the file's byte
order, revision 0, entry count, key table offset, translation table offset,
hash table size and offset (0 here), then the tables of {length, offset} and
the zero-terminated strings. Two seeds are shaped for the reader's limits:
entries that all share one translation, and a header entry (empty key) whose
offset lies outside the file.

    tools/make-sidefile-catalogue-seeds.py [SEEDS_FOLDER]    (default fuzz/seeds)
"""
import os
import struct
import sys


def audio_id(seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(256))


def side_header(seed):
    return bytes([4]) + struct.pack("<I", 256) + audio_id(seed)


def stripes(seed, data):
    return side_header(seed) + struct.pack("<I", len(data)) + data


def payload(blocks, arrays):
    out = bytearray([1]) + struct.pack("<i", blocks)
    for elements in arrays:
        out += struct.pack("<I", len(elements))
        out += b"".join(struct.pack("<Q", e) for e in elements)
    return bytes(out)


def catalogue(entries, big_endian=False):
    order = ">" if big_endian else "<"
    n = len(entries)
    key_table = 28
    translation_table = key_table + 8 * n
    strings_at = translation_table + 8 * n
    tables = bytearray(16 * n)
    strings = bytearray()
    for i, (key, translation) in enumerate(entries):
        for table, text in ((key_table, key), (translation_table, translation)):
            raw = text.encode("utf-8")
            struct.pack_into(order + "II", tables, table - key_table + 8 * i, len(raw),
                             strings_at + len(strings))
            strings += raw + b"\0"
    header = struct.pack(order + "7I", 0x950412DE, 0, n, key_table, translation_table, 0, 0)
    return header + bytes(tables) + bytes(strings)


def shared_translation_catalogue(entries, text_bytes):
    """Entries whose keys differ and whose translations all name the same
    bytes: cheap on disk, costly for a reader that copies per entry."""
    n = entries
    key_table = 28
    translation_table = key_table + 8 * n
    keys_at = translation_table + 8 * n
    # Key i is the 8 letters at keys_at + i of a run in which they do not repeat.
    letters = bytearray()
    seed = 7
    for _ in range(n + 8):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        letters.append(ord("a") + (seed >> 16) % 26)
    keys = bytes(letters)
    text_at = keys_at + len(keys)
    text = bytes(ord("A") + i % 26 for i in range(text_bytes)) + b"\0"
    tables = bytearray(16 * n)
    for i in range(n):
        struct.pack_into("<II", tables, 8 * i, 8, keys_at + i)
        struct.pack_into("<II", tables, 8 * n + 8 * i, text_bytes, text_at)
    header = struct.pack("<7I", 0x950412DE, 0, n, key_table, translation_table, 0, 0)
    return header + bytes(tables) + keys + text


def with_header_offset(data, offset):
    """The first entry (the header, an empty key) pointing at offset."""
    out = bytearray(data)
    struct.pack_into("<I", out, 28 + 4, offset)
    return bytes(out)


def sidefile_seeds():
    a = [1, 2, 0x8000000000000001]
    b = [0x1122334455667788]
    return {
        "stripes-16-bytes.bin": stripes(1, bytes(range(16))),
        "stripes-empty.bin": stripes(2, b""),
        "stripes-trailing-bytes.bin": stripes(3, b"\xaa\xbb\xcc") + b"\x00" * 5,
        "transients-two-arrays.bin": side_header(4) + payload(2, [a, b]),
        "transients-one-block.bin": side_header(5) + payload(1, [b]),
        "payload-two-arrays.bin": payload(2, [a, b]),
        "payload-count-5-extra-block.bin": payload(5, [b, a, [7]]),
        "payload-negative-count.bin": payload(-1, [a]),
        "payload-empty-arrays.bin": payload(2, [[], []]),
    }


HEADER_ENTRY = ("", "Content-Type: text/plain; charset=UTF-8\n")
GERMAN = [("Open", "\u00d6ffnen"), ("Save", "Sichern"), ("All Files", "Alle Dateien")]


def catalogue_seeds():
    return {
        "little-endian.mo": catalogue([HEADER_ENTRY] + GERMAN),
        "big-endian.mo": catalogue([HEADER_ENTRY] + GERMAN, big_endian=True),
        "duplicate-keys.mo": catalogue([("Open", "first"), ("Save", "S"), ("Open", "second")]),
        "beyond-basic-plane.mo": catalogue([("note", "\U0001F3B5 Musik"), ("x", "\u65e5"), ("empty", "")]),
        "shared-translation.mo": shared_translation_catalogue(256, 4096),
        "header-offset-outside.mo": with_header_offset(catalogue([HEADER_ENTRY] + GERMAN), 0xFFFFFFF0),
    }


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "seeds")
    write(os.path.join(root, "sidefiles"), sidefile_seeds())
    write(os.path.join(root, "catalogue"), catalogue_seeds())


if __name__ == "__main__":
    main()
