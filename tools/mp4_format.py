"""MP4 atoms as the project's generators write them, and the AAC files they
make with ffmpeg and tag with mutagen.

An atom is a big-endian u32 size (its 8 header bytes included), four type
characters and its payload. The tag is the item atoms of moov/udta/meta/ilst
('meta' is a full atom: a u32 version-and-flags word before its children);
an item holds a 'data' sub-atom (u32 type: 1 UTF-8 text, 0 binary, 21
integer; u32 locale 0; the value). Solvane's container is the 'data'
sub-atom (no type, no locale) of an 'HVCB' atom in an 'HVSL' item; Serato's
markers are a top-level '----' atom holding a 'data' atom holding a 'mark'
atom (serato_format.markers_mp4).

The byte builders need nothing beyond Python; write_m4a needs ffmpeg, and
/usr/bin/python3 with mutagen and Pillow (tools/install-deps.sh).
"""
import importlib.util
import io
import os
import struct
import subprocess

from serato_format import markers_mp4


def solm_golden():
    """tools/make-solm-golden.py as a module: containers built byte by byte."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-solm-golden.py")
    spec = importlib.util.spec_from_file_location("make_solm_golden", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def fourcc(kind):
    """'\u00a9nam' and the like: one byte per character, as the files hold them."""
    raw = kind.encode("latin-1") if isinstance(kind, str) else kind
    assert len(raw) == 4, kind
    return raw


def atom(kind, *children):
    payload = b"".join(children)
    return struct.pack(">I", 8 + len(payload)) + fourcc(kind) + payload


def u32(value):
    return struct.pack(">I", value)


def data(value, type_code=1):
    return atom("data", u32(type_code), u32(0), value)


def text_item(kind, value):
    return atom(kind, data(value.encode("utf-8")))


def freeform(name, value, mean="com.apple.iTunes"):
    """A '----' item: 'mean' (the domain), 'name', then the value as text."""
    return atom("----", atom("mean", u32(0), mean.encode("utf-8")), atom("name", u32(0), name.encode("utf-8")),
                data(value if isinstance(value, bytes) else value.encode("utf-8")))


def track_number(number, count):
    return atom("trkn", data(struct.pack(">HHHH", 0, number, count, 0), type_code=0))


def tempo(bpm):
    return atom("tmpo", data(struct.pack(">H", bpm), type_code=21))


def genre_number(number):
    """'gnre': an ID3v1 genre number plus one."""
    return atom("gnre", data(struct.pack(">H", number), type_code=0))


def cover(picture):
    return atom("covr", data(picture, type_code=14 if picture[:4] == b"\x89PNG" else 13))


def meta(*children):
    """The full atom 'meta' with a handler, as taggers write it."""
    handler = atom("hdlr", u32(0), u32(0), b"mdirappl", bytes(9))
    return atom("meta", u32(0), handler, *children)


def container_item(container, padding=0):
    """Solvane's container atom: 'HVSL' > 'HVCB' > 'data' (no type, no locale)."""
    return atom("HVSL", atom("HVCB", atom("data", container, bytes(padding))))


def serato_markers_atom(cues, loops):
    """The top-level atom Serato keeps its markers in."""
    return atom("----", atom("data", atom("mark", markers_mp4(cues, loops))))


def top_level(content):
    """(type, offset, size) of each top-level atom, as far as sizes hold."""
    out, pos = [], 0
    while pos + 8 <= len(content):
        size, kind = struct.unpack(">I4s", content[pos:pos + 8])
        if size < 8 or pos + size > len(content):
            break
        out.append((kind, pos, size))
        pos += size
    return out


def serato_marker_payloads(content):
    """The 'mark' payloads of the top-level '----' > 'data' > 'mark' atoms."""
    found = []
    for kind, pos, size in top_level(content):
        if kind != b"----":
            continue
        for inner, ipos, isize in top_level(content[pos + 8:pos + size]):
            if inner != b"data":
                continue
            base = pos + 8 + ipos + 8
            for mark, mpos, msize in top_level(content[base:base + isize - 8]):
                if mark == b"mark":
                    found.append(content[base + mpos + 8:base + mpos + msize])
    return found


# --- AAC files made by ffmpeg and tagged by mutagen ---

def encode_aac(path, seconds, noise=False, bitrate="128k"):
    """An .m4a of AAC: a 440 Hz tone (small, for the tests) or white noise
    (which keeps the encoder near its rate, for files of a given size), with
    'moov' before 'mdat' as most tagged files have it."""
    source = ("anoisesrc=d=%g:c=white:r=44100:a=0.3:seed=1" % seconds if noise
              else "sine=frequency=440:sample_rate=44100:duration=%g" % seconds)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2", "-c:a", "aac",
                    "-b:a", bitrate, "-movflags", "+faststart", "-map_metadata", "-1",
                    "-fflags", "+bitexact", "-flags:a", "+bitexact", "-f", "mp4", path], check=True)


def cover_jpeg(side, seed=0):
    """A JPEG of side x side pixels with shapes enough that it compresses as
    a photograph does, different for each seed."""
    from PIL import Image, ImageDraw, ImageFilter
    image = Image.new("RGB", (side, side), ((seed * 53) % 256, (seed * 97) % 256, 120))
    draw = ImageDraw.Draw(image)
    for i in range(24):
        x, y = (i * 37 + seed * 11) % side, (i * 71 + seed * 29) % side
        r = side // 6 + (i * 13) % (side // 4)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=((i * 40 + seed) % 256, (i * 90) % 256, (i * 20 + 60) % 256))
    for y in range(0, side, 9):
        draw.line((0, y, side, (y * 7) % side), fill=((y * 3) % 256, 255 - (y % 256), (y * 5) % 256))
    out = io.BytesIO()
    image.filter(ImageFilter.GaussianBlur(1)).save(out, "JPEG", quality=88)
    return out.getvalue()


def write_m4a(path, title, artist, cues=None, loops=None, seconds=1.0, noise=False, bitrate="128k",
              cover_side=0, cover_seed=0, items=None):
    """An AAC file tagged by mutagen: title, artist, the items given
    ({'\u00a9alb': ['x'], 'tmpo': [120], ...} as mutagen takes them), a cover of
    cover_side pixels when that is not 0; then Serato's markers, when there are
    any, appended as the last top-level atom (mutagen writes no such atom)."""
    from mutagen import mp4
    encode_aac(path, seconds, noise, bitrate)
    audio = mp4.MP4(path)
    if audio.tags is None:
        audio.add_tags()
    audio.tags["\u00a9nam"] = [title]
    audio.tags["\u00a9ART"] = [artist]
    for key, value in (items or {}).items():
        audio.tags[key] = value
    if cover_side:
        audio.tags["covr"] = [mp4.MP4Cover(cover_jpeg(cover_side, cover_seed), imageformat=mp4.MP4Cover.FORMAT_JPEG)]
    audio.save()
    if cues or loops:
        with open(path, "ab") as f:
            f.write(serato_markers_atom(cues or {}, loops or {}))
    return os.path.getsize(path)


def media_data(content):
    """The payloads of the 'mdat' atoms: the audio, wherever a rewrite moved it."""
    return b"".join(content[pos + 8:pos + size] for kind, pos, size in top_level(content) if kind == b"mdat")
