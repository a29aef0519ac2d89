"""The Serato library and marker formats the project's generators write.

Library files are runs of records: a 4-byte tag, a big-endian u32 length and
that many payload bytes; a text payload is UTF-16BE. The "Serato Markers_"
object is 02 05, a big-endian count of 14, then five cue and nine loop
entries whose positions are four 7-bit digits (the form of an ID3v2 GEOB
frame); an MP4 file carries it with three 8-bit digits (markers_mp4).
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


def _marker_object(cues, loops, position, digits, tail):
    """02 05, a count of 14, then five cue and nine loop entries: a flag byte
    and a position for the start, the same for the end, tail zero bytes; an
    unset flag or position is 7F bytes."""
    unset = b"\x7f" * (1 + digits)
    entries = []
    for slot in range(1, 6):
        start = b"\x00" + position(cues[slot]) if slot in cues else unset
        entries.append(start + unset + bytes(tail))
    for slot in range(1, 10):
        if slot in loops:
            start, end = loops[slot]
            entries.append(b"\x00" + position(start) + b"\x00" + position(end) + bytes(tail))
        else:
            entries.append(unset + unset + bytes(tail))
    return b"\x02\x05" + struct.pack(">I", 14) + b"".join(entries)


def markers(cues, loops):
    """cues: {slot 1-5: start}, loops: {slot 1-9: (start, end)}, in ms.
    Entries of 22 bytes."""
    return _marker_object(cues, loops, position7, 4, 12)


# The same object in an MP4 file: entries of 19 bytes whose positions are three
# 8-bit digits, behind a header of a MIME type, a u16 0, the object's name and
# a zero byte.
MP4_MARKERS_HEADER = b"application/octet-stream" + b"\x00\x00" + b"Serato Markers_" + b"\x00"


def position8(value):
    """A position in three 8-bit digits, most significant first."""
    return struct.pack(">I", value)[1:]


def markers_mp4(cues, loops):
    """The MP4 form of markers(): the payload of Serato's 'mark' atom."""
    return MP4_MARKERS_HEADER + _marker_object(cues, loops, position8, 3, 11)


# The same slots as text in a Vorbis comment field "SERATO_MARKERS": a
# 24-character header (the fixed "000000020000000500" and a colour in six hex
# digits), then five cue groups and nine loop groups of six numbers. A cue
# group (1,start,0,0,0,0) is set, (0,-1,0,0,0,0) unset; a loop group
# (3,start,end,0,0,0) is set, (0,-1,-1,0,0,0) unset.
def markers_text(cues, loops):
    """The Xiph comment form of markers()."""
    out = "000000020000000500" + "000000"
    for slot in range(1, 6):
        out += "(1,%d,0,0,0,0)" % cues[slot] if slot in cues else "(0,-1,0,0,0,0)"
    for slot in range(1, 10):
        out += "(3,%d,%d,0,0,0)" % loops[slot] if slot in loops else "(0,-1,-1,0,0,0)"
    return out
