#!/usr/bin/env python3
"""Builds SOLM metadata containers byte by byte with struct, independently of
the C++ coder, for the golden-byte tests and the fuzz seeds.

A chunk is: u32 id (the four characters as a big-endian number, stored
little-endian, so "VRSN" is the bytes N S R V), u32 payload size, u32 child
count, then the payload. The checksum is the byte sum of [8, 8 + root
payload), taken while the CHKS value is 0.

    tools/make-solm-golden.py empty          hex of the container of an empty track
    tools/make-solm-golden.py cue            hex of a track with one cue at 1000.0
    tools/make-solm-golden.py seeds [DIR]    fuzz seeds (default fuzz/seeds/container)
"""
import os
import struct
import sys


def cid(name):
    return struct.unpack(">I", name.encode("ascii"))[0]


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def text(s):
    units = s.encode("utf-16-le")
    return u32(len(units) // 2) + units


def chunk(name, data=b"", children=()):
    payload = data + b"".join(children)
    return struct.pack("<III", cid(name), len(payload), len(children)) + payload


def with_checksum(container):
    """Patches CHKS (the first chunk of the first root child) with the sum."""
    out = bytearray(container)
    payload = struct.unpack_from("<I", out, 4)[0]
    position = 12 + 12 + 12
    assert struct.unpack_from(">I", out[24:28][::-1])[0] == cid("CHKS")
    struct.pack_into("<I", out, position, 0)
    total = sum(out[8:8 + payload]) & 0xFFFFFFFF
    struct.pack_into("<I", out, position, total)
    return bytes(out)


def container(leaves, version=3, root="SOLM", header_extra=()):
    """leaves: DATA's children, already in ascending id order."""
    header = [chunk("CHKS", u32(0))] + list(header_extra) + [chunk("VRSN", u32(version))]
    body = chunk(root, children=[chunk(" HDR", children=header), chunk("DATA", children=leaves)])
    return with_checksum(body) if root == "SOLM" else body


def cue_entry(name, order, kind, start, length, repeats, hotcue, version=3):
    entry = b""
    if version >= 3:
        entry += u32(1)
    entry += text(name) + struct.pack("<iidd", order, kind, start, length) + struct.pack("<i", repeats)
    if version >= 3:
        entry += struct.pack("<i", hotcue)
    return entry


def cues(entries):
    return chunk("CUEP", u32(len(entries)) + b"".join(entries))


def empty_track():
    return container([cues([])])


def one_cue_track():
    return container([cues([cue_entry("Unnamed", 0, 0, 1000.0, 0.0, -1, 0)])])


def seeds():
    pixels = bytes(range(2 * 2 * 4))
    artwork = bytes([8]) + u32(2) + u32(2) + text("013/NM4G3XDQMJORTBHO4GBSC234O0RD") + pixels
    audio_id = bytes((i * 7) & 0xFF for i in range(256))
    transients = bytes([1]) + u32(2) + u32(1) + bytes(8) + u32(0)
    full = container([
        chunk("ARTW", artwork),
        chunk("AUID", u32(256) + audio_id),
        chunk("BITR", u32(320000)),
        chunk("BPMQ", struct.pack("<f", 0.75)),
        chunk("COLR", u32(3)),
        cues([cue_entry("Intro", 0, 0, 12.5, 0.0, -1, -1), cue_entry("Loop", 1, 5, 30.0, 4.0, 2, 3)]),
        chunk("HBPM", struct.pack("<f", 128.0)),
        chunk("IPDT", u32(2010 << 16 | 5 << 8 | 3)),
        chunk("STRP", u32(4) + b"\x01\x02\x03\x04"),
        chunk("TIT2", text("Title")),
        chunk("TRNS", transients),
        chunk("XTRA", b"future", ()),
    ])
    old = container([cues([cue_entry("Old", 0, 1, 5.0, 0.0, -1, -1, version=1)])], version=1)
    return {
        "empty": empty_track(),
        "one-cue": one_cue_track(),
        "full": full,
        "version-1": old,
        "foreign-root": chunk("ABCD", b"xyz"),
        "no-checksum": chunk("SOLM", children=[chunk(" HDR", children=[chunk("VRSN", u32(3))]),
                                               chunk("DATA", children=[cues([])])]),
    }


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "empty"
    if what == "empty":
        print(empty_track().hex())
    elif what == "cue":
        print(one_cue_track().hex())
    elif what == "seeds":
        folder = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "seeds", "container")
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds().items():
            with open(os.path.join(folder, name + ".solm"), "wb") as f:
                f.write(data)
    else:
        sys.exit("usage: make-solm-golden.py empty|cue|seeds [DIR]")


if __name__ == "__main__":
    main()
