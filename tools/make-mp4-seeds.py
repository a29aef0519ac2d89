#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/mp4.cpp: small MP4 atom trees, byte by
byte (no audio; the reader never decodes any).

Each seed starts with 'ftyp' and has a 'moov' whose udta/meta/ilst holds
items; between them they carry every item the reader takes ('\u00a9nam',
'\u00a9ART', '\u00a9alb', '\u00a9gen', 'gnre', '\u00a9cmt', '\u00a9day', 'tmpo', 'trkn', the
com.apple.iTunes '----' items), a 'covr' (the 8 x 8 PNG of tests/data/audio),
the 'HVSL' atom with a whole SOLM container (tools/make-solm-golden.py),
Serato's top-level '----' > 'data' > 'mark' atom, texts coded as UTF-16,
key-indexed lists ('meta' of handler 'mdta' with 'keys', in 'udta' and in
'moov'), and the shapes a reader must survive: atoms that overrun their
parent, sizes below 8, a 64-bit size, a last atom cut short, a text longer
than the reader keeps, keys that overrun their atom.

    tools/make-mp4-seeds.py [OUTPUT_FOLDER]    (default fuzz/seeds/mp4)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from mp4_format import (atom, container_item, cover, data, freeform, genre_number, meta,  # noqa: E402
                        serato_markers_atom, solm_golden, tempo, text_item, track_number, u32)


FTYP = atom("ftyp", b"M4A ", u32(0x200), b"M4A mp42isom")
MDAT = atom("mdat", bytes(range(64)))


# What comes before the one chunk offset of a seed's 'stco': the atom's
# type, version and flags, and the count.
CHUNK_AT = b"stco" + u32(0) + u32(1)


def sample_table():
    """A 'trak' down to its 'stco', with one chunk offset (see point_at_media)."""
    stco = atom("stco", u32(0), u32(1), u32(0))
    stbl = atom("stbl", atom("stsd", u32(0), u32(0)), stco)
    return atom("trak", atom("tkhd", bytes(84)), atom("mdia", atom("mdhd", bytes(24)), atom("minf", stbl)))


def moov(*items):
    return atom("moov", atom("mvhd", bytes(100)), sample_table(), atom("udta", meta(atom("ilst", *items))))


def every_item():
    return [
        text_item("\u00a9nam", "Night Drive"),
        text_item("\u00a9ART", "Artist \u00e9"),
        text_item("\u00a9alb", "Album"),
        text_item("\u00a9gen", "House"),
        genre_number(1),
        text_item("\u00a9cmt", "a comment"),
        text_item("\u00a9day", "2009-05-01"),
        tempo(124),
        track_number(3, 12),
        freeform("publisher", "Label"),
        freeform("initialkey", "Am"),
        freeform("mixartist", "Remixer"),
        freeform("rating wmp", "80"),
        freeform("publisher", "not taken", mean="org.example"),
        freeform("Publisher", "not taken either"),
        text_item("aART", "an item the reader leaves"),
        text_item("\u00a9nam", "the later title wins"),
    ]


def utf16_item(kind, value):
    return atom(kind, data(value.encode("utf-16-be"), type_code=2))


def keyed_meta(pairs):
    """A 'meta' of handler 'mdta': its 'keys' name the 'ilst' items by number."""
    keys = b"".join(struct.pack(">I", 8 + len(k)) + b"mdta" + k.encode("utf-8") for k, _ in pairs)
    items = [atom(u32(i + 1), data(v.encode("utf-8"))) for i, (_, v) in enumerate(pairs)]
    return atom("meta", u32(0), atom("hdlr", u32(0), u32(0), b"mdta", bytes(9)),
                atom("keys", u32(0), u32(len(pairs)), keys), atom("ilst", *items))


def point_at_media(content):
    """The seed with its chunk offset at the first byte of MDAT's media, as a
    muxer writes it, so that a write can move it with the media (a seed
    without MDAT keeps the 0 it has)."""
    media = content.find(MDAT)
    at = content.find(CHUNK_AT)
    if media < 0 or at < 0:
        return content
    at += len(CHUNK_AT)
    return content[:at] + u32(media + 8) + content[at + 4:]


def seeds():
    golden = solm_golden()
    with open(os.path.join(HERE, "..", "tests", "data", "audio", "cover.png"), "rb") as f:
        png = f.read()
    full_container = golden.seeds()["full"]
    markers = serato_markers_atom({1: 1000, 3: 70000}, {1: (2000, 6000), 9: (100, 16777215)})
    # An item whose 'data' claims more than the item holds, then one whose
    # sub-atom size is below 8, then a well-formed title.
    overrun_item = atom("\u00a9ART", struct.pack(">I", 400) + b"data" + u32(1) + u32(0) + b"cut")
    small_sub = atom("\u00a9alb", struct.pack(">I", 4) + b"data" + u32(1))
    # A 'moov' whose 'udta' claims more than the 'moov' holds.
    overrun_udta = atom("moov", struct.pack(">I", 5000) + b"udta" + meta(atom("ilst", text_item("\u00a9nam", "x"))))
    return {
        "items.m4a": FTYP + moov(*every_item()) + MDAT,
        "container-cover.m4a": FTYP + moov(text_item("\u00a9nam", "With container"), cover(png),
                                           container_item(full_container, padding=512)) + MDAT,
        "container-empty.m4a": FTYP + moov(container_item(golden.empty_track()),
                                           atom("HVSL", atom("HVCB")), atom("covr", text_item("name", "x"))) + MDAT,
        # Serato's atom after the media, and a '----' item in the 'ilst' shaped
        # like it, which must give no markers.
        "serato.m4a": FTYP + moov(text_item("\u00a9nam", "Markers"),
                                  atom("----", atom("data", atom("mark", b"in the ilst")))) + MDAT + markers,
        "mdat-first.m4a": FTYP + atom("free", bytes(8)) + MDAT + moov(*every_item()[:4]) + markers,
        "overruns.m4a": FTYP + moov(overrun_item, small_sub, text_item("\u00a9nam", "after the bad items"))
        + overrun_udta + MDAT,
        "long-text.m4a": FTYP + moov(text_item("\u00a9nam", "x" * 2000), atom("\u00a9ART", data(b"cut\x00here")),
                                     atom("tmpo", data(b"\x00", type_code=21)), atom("trkn", data(b"\x00\x01")))
        + MDAT,
        # Text items coded as UTF-16 (a NUL unit, a lone surrogate, an odd
        # byte), and a year alone beside a container's full date.
        "utf16.m4a": FTYP + moov(utf16_item("\u00a9nam", "Titel \u00e9 \U0001d11e"),
                                 atom("\u00a9ART", data("ab\u0000cd".encode("utf-16-be"), type_code=2)),
                                 atom("\u00a9alb", data(b"\xd8\x00\x00a", type_code=2)),
                                 atom("\u00a9cmt", data(b"\x00a\x00", type_code=5)),
                                 atom("\u00a9gen", data(b"\x83\x65", type_code=3)),
                                 text_item("\u00a9day", "2009"), container_item(golden.seeds()["full"])) + MDAT,
        # Key-indexed lists as ffmpeg writes them in 'udta' and QuickTime in
        # 'moov', beside an iTunes-style list; keys that overrun their atom.
        "keys.m4a": FTYP + atom("moov", atom("mvhd", bytes(100)), sample_table(),
                                keyed_meta([("com.apple.quicktime.title", "QT title"), ("artist", "Keyed artist")]),
                                atom("udta", meta(atom("ilst", text_item("\u00a9alb", "Album"))),
                                     keyed_meta([("title", "Keyed title"), ("album", "Keyed album"),
                                                 ("encoder", "Lavf")]))) + MDAT,
        "keys-overrun.m4a": FTYP + atom("moov", atom("udta", atom(
            "meta", u32(0), atom("hdlr", u32(0), u32(0), b"mdta", bytes(9)),
            atom("keys", u32(0), u32(3), struct.pack(">I", 13) + b"mdtatitle", struct.pack(">I", 900) + b"mdtaxx"),
            atom("ilst", atom(u32(1), data(b"cut title")), atom(u32(2), data(b"none")))))) + MDAT,
        # A 64-bit size before 'moov', and the last atom cut short.
        "sizes.m4a": FTYP + struct.pack(">I", 1) + b"wide" + struct.pack(">Q", 24) + bytes(8)
        + moov(text_item("\u00a9nam", "t")) + (MDAT + markers)[:-9],
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "fuzz", "seeds", "mp4")
    os.makedirs(out, exist_ok=True)
    for name, content in seeds().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(point_at_media(content))


if __name__ == "__main__":
    main()
