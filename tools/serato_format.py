"""The Serato library and marker formats the project's generators write.

Library files are runs of records: a 4-byte tag, a big-endian u32 length and
that many payload bytes; a text payload is UTF-16BE. The "Serato Markers_"
object is 02 05, a big-endian count of 14, then five cue and nine loop
entries whose positions are four 7-bit digits.
"""
import struct

DATABASE_VERSION = "2.0/Serato Scratch LIVE Database"
CRATE_VERSION = "1.0/Serato ScratchLive Crate"


def record(tag, payload):
    return tag.encode("ascii") + struct.pack(">I", len(payload)) + payload


def text(tag, value):
    return record(tag, value.encode("utf-16-be"))


def track(*subs):
    return record("otrk", b"".join(subs))


def position7(value):
    """A position in four 7-bit digits, most significant first."""
    return bytes(((value >> 21) & 0x7F, (value >> 14) & 0x7F, (value >> 7) & 0x7F, value & 0x7F))


def position8(value):
    """A position in three 8-bit digits, most significant first."""
    return struct.pack(">I", value)[1:]


def markers(cues, loops, position=position7, entry_size=22):
    """cues: {slot 1-5: start}, loops: {slot 1-9: (start, end)}, in ms.
    Each entry: a flag (0 set, 0x7f unset) and a position for the start, the
    same for the end, zeros up to entry_size."""
    width = len(position(0))
    empty_tail = b"\x00" * (entry_size - 2 - 2 * width)
    unset = b"\x7f" + b"\x7f" * width
    entries = []
    for slot in range(1, 6):
        if slot in cues:
            entries.append(b"\x00" + position(cues[slot]) + unset + empty_tail)
        else:
            entries.append(unset + unset + empty_tail)
    for slot in range(1, 10):
        if slot in loops:
            start, end = loops[slot]
            entries.append(b"\x00" + position(start) + b"\x00" + position(end) + empty_tail)
        else:
            entries.append(unset + unset + empty_tail)
    return b"\x02\x05" + struct.pack(">I", 14) + b"".join(entries)


def mp4_marker_payload(cues, loops):
    """The payload of the MP4 marker atom ('mark'): the MIME type, a u16 0,
    the object's name and a zero byte, then the object in 19-byte entries."""
    return (b"application/octet-stream" + b"\x00\x00" + b"Serato Markers_" + b"\x00"
            + markers(cues, loops, position8, 19))
