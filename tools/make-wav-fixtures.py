#!/usr/bin/python3
"""Makes the small WAV files the WAV tag tests import, with the list of what
an import must do with each ("fixtures.json"), and the seeds of the wav fuzz
target:

    /usr/bin/python3 tools/make-wav-fixtures.py [OUT_DIR [SEED_DIR]]
    /usr/bin/python3 tools/make-wav-fixtures.py --hostile DIR

OUT_DIR defaults to tests/data/audio/wav, SEED_DIR to fuzz/seeds/wav. The
files are committed, so the tests need no encoder or tagger; run this again
only to change them. Needs sox, ffmpeg, python3-mutagen, kid3-cli and the
id3v2 tool. sox runs
without dither and ffmpeg bit-exact, so a rerun gives the same bytes.

Every file is a short 440 Hz tone at 8 kHz (16-bit mono, or 24-bit stereo
in WAVE_FORMAT_EXTENSIBLE) and stays under 16 KB. Files an import writes
("written"); for each the list gives the title and artist the collection
must show, the cue points Serato's markers or the container give, and for
files tagged in an ID3 chunk the other values the collection shows
("values": album, genre, comment, track, of_tracks, release date, BPM,
key):

  sox-16bit.wav                  sox's file: 'fmt ' and 'data' alone, so a
                                 new INFO list goes at the end of the form
  sox-24bit-extensible.wav       sox's 24-bit stereo file: an extensible
                                 'fmt ' and a 'fact' chunk
  ffmpeg-tagged.wav              ffmpeg's INFO list before 'data': title,
                                 artist, album, genre, comment, and items
                                 the program does not manage (ICOP, an odd
                                 ICRD, IPRT)
  ffmpeg-24bit-extensible-no-title.wav  ffmpeg's 24-bit extensible file
                                 with an artist and a genre but no title
  mutagen-id3-markers.wav        ffmpeg's tagged file with an 'id3 ' chunk
                                 written by mutagen: Serato's markers (two
                                 cues and a loop) in a GEOB frame, a TXXX
  odd-chunks.wav                 an odd-sized chunk of another program
                                 before 'data' and an odd-sized INFO item
  odd-last-chunk-unpadded.wav    the form's last chunk odd-sized without its
                                 pad byte, the form's size without it too
  adtl-list.wav                  a 'cue ' chunk and a LIST of type 'adtl'
                                 with a label, no INFO list
  container.wav                  an INFO list holding a title, an artist and
                                 the program's container (HVSL, HVCB, 'data':
                                 a container with one cue, then zeros)
  free-chunks.wav                'free' chunks at the top and in the INFO
                                 list, which a write leaves out
  cp1252-title.wav               an INFO title in Windows-1252 bytes and an
                                 artist in UTF-8, both left as they are
  kid3-id3-chunk.wav             sox's file tagged by kid3-cli in an 'id3 '
                                 chunk alone: title, artist, album, genre,
                                 comment, track, year, BPM and key, which the
                                 collection shows; a write copies the title,
                                 artist, album, genre, comment and track into
                                 the INFO list it adds
  kid3-upper-case-id3-chunk.wav  the same as kid3-cli writes it by default,
                                 in an 'ID3 ' chunk
  mutagen-id3-chunk.wav          the same values written by mutagen into an
                                 'id3 ' chunk (a full date, a tab in the
                                 title, which the collection shows as a
                                 blank, the genre by its ID3v1 number)
  mutagen-id3-values-markers.wav an 'id3 ' chunk alone holding both the
                                 values and Serato's markers, as Serato
                                 tags a WAV file
  ffmpeg-info-kid3-id3.wav       ffmpeg's INFO list, and kid3-cli's 'ID3 '
                                 chunk with another title and artist, the
                                 BPM and the key: the INFO list's title and
                                 artist win, the chunk gives the rest
  info-title-kid3-id3.wav        ffmpeg's INFO list with a title alone, and
                                 kid3-cli's 'id3 ' chunk with another title
                                 and an artist: the INFO title wins, the
                                 chunk's artist is added to the INFO list
  id3v1-appended.wav             ffmpeg's tagged file with an ID3v1 tag the
                                 id3v2 tool appended behind the RIFF form,
                                 which a write keeps

Files an import must leave byte for byte ("refused"):

  hostile-chunk-overruns-file.wav     'data' runs 4,000 bytes past the file
  hostile-riff-size-past-file.wav     the RIFF size 1,000 bytes past the file
  hostile-info-item-overruns-list.wav the INFO list's last item 8 bytes past
                                      the list
  not-wave-avi.wav                    a RIFF form of type 'AVI '
  mp3-named.wav                       an MP3 file (tests/data/audio/tone.mp3)

The seeds are the same files made with 2 ms of audio, and a few layouts only
the reader sees: an INFO list with a length word, an item of size 0, an
upper-case 'ID3 ' chunk, a UTF-8 title cut inside a character at 1,023
bytes, a container chunk with two 'HVCB' and one without 'data'.

--hostile makes large files (not committed; sparse where their bytes are
zeros, up to about 1.9 GB each) whose sizes and counts ask a run for as
much memory as the reader and the writer would give them, to measure a
database import's peak memory with GNU time:

  hostile-id3-split-text.wav     an 'id3 ' chunk just under 64 MiB: one text
                                 frame of "a", NUL, "a", NUL, ... (TagLib
                                 makes an object of each part)
  hostile-id3-long-title.wav     the same with one title of 63 MiB
  hostile-id3-compressed.wav     a compressed title frame of about 1 MiB
                                 that inflates to 1 GiB of such parts
  hostile-id3-geob.wav           a GEOB frame whose description is 63 MiB
  hostile-info-lists.wav         30 INFO lists, each with an item of 60 MiB
                                 of another program
  hostile-container-title.wav    a container whose title is 30 million
                                 UTF-16 units
  hostile-container-padding.wav  a container followed by 63 MiB of zeros
  hostile-audio-1gib.wav         1 GiB of audio
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from mutagen import id3
from mutagen.wave import WAVE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_list import finish, read, refused, write, written  # noqa: E402
from mp4_format import solm_golden  # noqa: E402
from riff_chunks import make, parse, render  # noqa: E402
from serato_format import markers  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AUDIO = os.path.join(ROOT, "tests", "data", "audio")
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(AUDIO, "wav")
SEEDS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "fuzz", "seeds", "wav")
LIMIT = 16 * 1024

FFMPEG_TAGS = {"title": "FFmpeg Title", "artist": "FFmpeg Artist", "album": "Album", "genre": "Techno",
               "comment": "FFmpeg comment", "date": "2020", "copyright": "(c) Mirafold", "track": "3"}
SERATO_CUES = {1: 100, 3: 300}
SERATO_LOOPS = {2: (450, 500)}
# The one cue of make-solm-golden.py's container as the collection file shows it.
CONTAINER_CUES = [{"name": "Unnamed", "type": 0, "start": 1000.0, "len": 0.0, "hotcue": 0}]


def sox(path, seconds, bits, channels):
    subprocess.run(["sox", "-D", "-n", "-r", "8000", "-c", str(channels), "-b", str(bits), path,
                    "synth", str(seconds), "sine", "440"], check=True)


def ffmpeg(path, seconds, codec, channels, tags=None):
    args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
            "-i", "sine=frequency=440:sample_rate=8000:duration=%g" % seconds,
            "-ac", str(channels), "-c:a", codec, "-fflags", "+bitexact", "-flags:a", "+bitexact"]
    for key, value in (tags or {}).items():
        args += ["-metadata", "%s=%s" % (key, value)]
    subprocess.run(args + [path], check=True)


def text_item(kind, value):
    """An INFO item as ffmpeg writes one: the text and a NUL."""
    return make(kind, value + b"\x00")


def info_list(*items):
    return make("LIST", children=list(items), form=b"INFO")


# --- changed layouts, built on the tools' files ---

def edited(data, change):
    """The file after change(riff) rearranged the RIFF form's chunks."""
    root = parse(data)
    change(root.find(b"RIFF"))
    return render(root)


def before_data(riff, *chunks):
    at = next(i for i, c in enumerate(riff.children) if c.kind == b"data")
    riff.children[at:at] = list(chunks)


def with_odd_chunks(riff):
    before_data(riff, make("mfxt", b"odd"), info_list(text_item(b"INAM", b"Odd Chunks"), make("ISFT", b"abc")))


def with_unpadded_last_chunk(riff):
    last = make("mfxt", b"no pad!")
    last.padded = False
    riff.children.append(last)


def with_adtl(riff):
    # One cue point at sample 400 and its label.
    cue = struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 400, b"data", 0, 0, 400)
    label = make("labl", struct.pack("<I", 1) + b"Drop\x00")
    before_data(riff, make("cue ", cue))
    riff.children.append(make("LIST", children=[label], form=b"adtl"))


def with_container(container):
    def change(riff):
        hvsl = make("HVSL", children=[make("HVCB", children=[make("data", container + bytes(64))])])
        before_data(riff, info_list(text_item(b"INAM", b"Container Title"), text_item(b"IART", b"Container Artist"),
                                    hvsl))
    return change


def with_free_chunks(riff):
    info = riff.find((b"LIST", b"INFO"))
    info.children.insert(1, make("free", bytes(6)))
    riff.children.insert(1, make("free", bytes(12)))
    riff.children.append(make("free", bytes(3)))


def with_cp1252_title(riff):
    before_data(riff, info_list(text_item(b"INAM", "Caf\u00e9 \u20ac".encode("cp1252")),
                                text_item(b"IART", "\u00c4rtist \u2019".encode("utf-8"))))


# --- hostile variants ---

def patched(data, at, value):
    out = bytearray(data)
    struct.pack_into("<I", out, at, value)
    return bytes(out)


def data_past_file(data):
    chunk = parse(data).find(b"RIFF", b"data")
    return patched(data, chunk.offset + 4, chunk.size() + 4000)


def riff_past_file(data):
    return patched(data, 4, len(data) - 8 + 1000)


def info_item_past_list(data):
    info = parse(data).find(b"RIFF", (b"LIST", b"INFO"))
    last = info.children[-1]
    return patched(data, last.offset + 4, last.size() + 8)


def avi_form(data):
    return data[:8] + b"AVI " + data[12:]


# The values taggers put into an ID3 chunk, and what the collection file
# shows of them (the attributes of the track's ALBUM, INFO and TEMPO).
ID3_VALUES = {"title": "Kid3 Title", "artist": "Kid3 Artist", "album": "Kid3 Album", "genre": "Deep House",
              "comment": "Kid3 comment", "track": "4/12", "date": "2019", "bpm": "126", "initialkey": "8A"}
ID3_SHOWN = {"album": "Kid3 Album", "genre": "Deep House", "comment": "Kid3 comment", "track": "4",
             "of_tracks": "12", "release_date": "2019/1/1", "bpm": "126", "key": "8A"}
MUTAGEN_SHOWN = {"album": "Mutagen Album", "genre": "Rock", "comment": "Mutagen comment", "track": "5",
                 "of_tracks": "10", "release_date": "2018/4/2", "bpm": "124", "key": "Am"}


def kid3(path, values, chunk):
    """kid3-cli sets the values (kid3's frame names) in the file's ID3v2
    tag, which it keeps in a chunk named chunk ('id3 ' or 'ID3 '); its
    settings go to a home folder of its own."""
    lower = {"id3 ": "true", "ID3 ": "false"}[chunk]
    commands = ["config Tag.lowercaseId3RiffChunk " + lower]
    commands += ['set %s "%s" 2' % (name, value) for name, value in values.items()]
    with tempfile.TemporaryDirectory(prefix="mf-kid3-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        args = ["kid3-cli"]
        for command in commands + ["save"]:
            args += ["-c", command]
        subprocess.run(args + [path], check=True, env=env, stdout=subprocess.DEVNULL)


def id3_chunk(path, frames, version):
    """mutagen's 'id3 ' chunk of the frames, in ID3v2.version."""
    audio = WAVE(path)
    audio.add_tags()
    for frame in frames:
        audio.tags.add(frame)
    audio.save(v2_version=version)


def serato_markers_frame():
    return id3.GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Serato Markers_",
                    data=markers(SERATO_CUES, SERATO_LOOPS))


def tag_id3_values(path):
    """mutagen's 'id3 ' chunk with the values MUTAGEN_SHOWN lists."""
    id3_chunk(path, (id3.TIT2(encoding=3, text="Mutagen\tTitle"), id3.TPE1(encoding=3, text="Mutagen Artist"),
                     id3.TALB(encoding=3, text="Mutagen Album"), id3.TCON(encoding=3, text="17"),
                     id3.COMM(encoding=3, lang="eng", desc="", text="Mutagen comment"),
                     id3.TRCK(encoding=3, text="5/10"), id3.TDRC(encoding=3, text="2018-04-02"),
                     id3.TBPM(encoding=3, text="124"), id3.TKEY(encoding=3, text="Am")), 4)


def tag_id3_values_markers(path):
    """An 'id3 ' chunk alone with the values and Serato's markers."""
    id3_chunk(path, (id3.TIT2(encoding=3, text="Serato Title"), id3.TPE1(encoding=3, text="Serato Artist"),
                     id3.TALB(encoding=3, text="Serato Album"), id3.TCON(encoding=3, text="Techno"),
                     id3.COMM(encoding=3, lang="eng", desc="", text="Serato comment"),
                     id3.TBPM(encoding=3, text="128"), id3.TKEY(encoding=3, text="Fm"), serato_markers_frame()), 4)


def tag_id3_markers(path):
    id3_chunk(path, (serato_markers_frame(), id3.TXXX(encoding=3, desc="tagger", text="mutagen")), 3)


def id3v1_appended(path):
    subprocess.run(["id3v2", "-1", "-t", "V1 Title", "-a", "V1 Artist", path], check=True,
                   stdout=subprocess.DEVNULL)


# --- the set ---

def make_set(out, seconds):
    """The files with seconds of audio into out; their entries."""
    os.makedirs(out, exist_ok=True)
    entries = []
    container = solm_golden().one_cue_track()
    with tempfile.TemporaryDirectory(prefix="mf-wav-") as work:
        def base(name, tool, *args, **kwargs):
            path = os.path.join(work, name)
            tool(path, seconds, *args, **kwargs)
            return read(path)

        sox16 = base("sox16.wav", sox, 16, 1)
        ffmpeg_tagged = base("tagged.wav", ffmpeg, "pcm_s16le", 1, FFMPEG_TAGS)

        def put(name, data, expect):
            write(os.path.join(out, name), data)
            entries.append(dict(name=name, **expect))

        def stem(name):
            return os.path.splitext(name)[0]

        def shows(about, title, artist="", cues=None, loops=None, container_cues=None, values=None):
            """A file the import writes, whose track the collection shows with
            this title, artist and cue points (and these other values)."""
            extra = dict(title=title, artist=artist)
            if values:
                extra.update(values=values)
            if cues:
                extra.update(cues={str(k): v for k, v in cues.items()},
                             loops={str(k): list(v) for k, v in (loops or {}).items()})
            if container_cues:
                extra.update(container_cues=container_cues)
            return written(about, **extra)

        put("sox-16bit.wav", sox16, shows("sox's fmt and data, no INFO list", stem("sox-16bit.wav")))
        put("sox-24bit-extensible.wav", base("sox24.wav", sox, 24, 2),
            shows("sox's extensible 24-bit file with a fact chunk", stem("sox-24bit-extensible.wav")))
        put("ffmpeg-tagged.wav", ffmpeg_tagged,
            shows("ffmpeg's INFO list with items the program leaves", "FFmpeg Title", "FFmpeg Artist"))
        name = "ffmpeg-24bit-extensible-no-title.wav"
        put(name, base("ffmpeg24.wav", ffmpeg, "pcm_s24le", 2, {"artist": "Only Artist", "genre": "House"}),
            shows("ffmpeg's extensible 24-bit file, INFO without a title", stem(name), "Only Artist"))

        path = os.path.join(out, "mutagen-id3-markers.wav")
        write(path, ffmpeg_tagged)
        tag_id3_markers(path)
        entries.append(dict(name="mutagen-id3-markers.wav", **shows(
            "Serato's markers in an id3 chunk written by mutagen", "FFmpeg Title", "FFmpeg Artist",
            SERATO_CUES, SERATO_LOOPS)))

        put("odd-chunks.wav", edited(sox16, with_odd_chunks),
            shows("an odd chunk before data, an odd INFO item", "Odd Chunks"))
        put("odd-last-chunk-unpadded.wav", edited(sox16, with_unpadded_last_chunk),
            shows("the last chunk odd and without its pad byte", stem("odd-last-chunk-unpadded.wav")))
        put("adtl-list.wav", edited(sox16, with_adtl),
            shows("a cue chunk and an adtl list, no INFO list", stem("adtl-list.wav")))
        put("container.wav", edited(sox16, with_container(container)),
            shows("the program's container in the INFO list", "Container Title", "Container Artist",
                  container_cues=CONTAINER_CUES))
        put("free-chunks.wav", edited(ffmpeg_tagged, with_free_chunks),
            shows("free chunks at the top and in the INFO list", "FFmpeg Title", "FFmpeg Artist"))
        put("cp1252-title.wav", edited(sox16, with_cp1252_title),
            shows("a Windows-1252 title and a UTF-8 artist", "Caf\u00e9 \u20ac", "\u00c4rtist \u2019"))

        def tagged(name, data, tool, expect):
            """A file of the set: data as tool(path) leaves it."""
            path = os.path.join(out, name)
            write(path, data)
            tool(path)
            entries.append(dict(name=name, **expect))

        kid3_shown = dict(ID3_SHOWN)
        tagged("kid3-id3-chunk.wav", sox16, lambda path: kid3(path, ID3_VALUES, "id3 "),
               shows("kid3-cli's 'id3 ' chunk alone", "Kid3 Title", "Kid3 Artist", values=kid3_shown))
        tagged("kid3-upper-case-id3-chunk.wav", sox16, lambda path: kid3(path, ID3_VALUES, "ID3 "),
               shows("kid3-cli's 'ID3 ' chunk alone", "Kid3 Title", "Kid3 Artist", values=kid3_shown))
        tagged("mutagen-id3-chunk.wav", sox16, tag_id3_values,
               shows("mutagen's 'id3 ' chunk alone", "Mutagen Title", "Mutagen Artist", values=MUTAGEN_SHOWN))
        tagged("mutagen-id3-values-markers.wav", sox16, tag_id3_values_markers,
               shows("an 'id3 ' chunk alone with the values and Serato's markers", "Serato Title", "Serato Artist",
                     SERATO_CUES, SERATO_LOOPS,
                     values={"album": "Serato Album", "genre": "Techno", "comment": "Serato comment", "bpm": "128",
                             "key": "Fm"}))
        beside = {"title": "Chunk Title", "artist": "Chunk Artist", "bpm": "128", "initialkey": "11B"}
        tagged("ffmpeg-info-kid3-id3.wav", ffmpeg_tagged, lambda path: kid3(path, beside, "ID3 "),
               shows("ffmpeg's INFO list beside kid3-cli's 'ID3 ' chunk", "FFmpeg Title", "FFmpeg Artist",
                     values={"album": "Album", "genre": "Techno", "comment": "FFmpeg comment", "bpm": "128",
                             "key": "11B"}))
        info_title = base("info-title.wav", ffmpeg, "pcm_s16le", 1, {"title": "Info Title"})
        tagged("info-title-kid3-id3.wav", info_title,
               lambda path: kid3(path, {"title": "Chunk Title", "artist": "Chunk Artist"}, "id3 "),
               shows("an INFO title beside kid3-cli's 'id3 ' chunk with another title and an artist", "Info Title",
                     "Chunk Artist"))
        tagged("id3v1-appended.wav", ffmpeg_tagged, id3v1_appended,
               shows("an ID3v1 tag behind the RIFF form", "FFmpeg Title", "FFmpeg Artist"))

        put("hostile-chunk-overruns-file.wav", data_past_file(ffmpeg_tagged),
            refused("data runs past the end of the file", "runs past"))
        put("hostile-riff-size-past-file.wav", riff_past_file(ffmpeg_tagged),
            refused("the RIFF size runs past the end of the file", "runs past"))
        put("hostile-info-item-overruns-list.wav", info_item_past_list(ffmpeg_tagged),
            refused("the last INFO item runs past its list", "runs past"))
        put("not-wave-avi.wav", avi_form(sox16), refused("a RIFF form of type AVI", "not a WAV"))
        shutil.copyfile(os.path.join(AUDIO, "tone.mp3"), os.path.join(out, "mp3-named.wav"))
        entries.append(dict(name="mp3-named.wav", **refused("an MP3 file named .wav", "not a WAV")))
    return entries


def reader_only_seeds(out):
    """Layouts a write never makes but a reader must take apart, beside the
    seeds make_set put into out."""
    tagged = parse(read(os.path.join(out, "mutagen-id3-markers.wav")))
    id3_tag = tagged.find(b"RIFF", b"id3 ").payload
    with tempfile.TemporaryDirectory(prefix="mf-wav-") as work:
        path = os.path.join(work, "plain.wav")
        sox(path, 0.002, 16, 1)
        plain = read(path)
    title = text_item(b"INAM", b"Title")
    container = solm_golden().one_cue_track()

    def length_word(riff):
        items = render(make(b"", children=[title, make("IART", b"Artist")]))
        before_data(riff, make("LIST", b"INFO" + struct.pack("<I", len(items)) + items))

    def cut_character(riff):
        before_data(riff, info_list(make("INAM", b"a" * 1021 + "\u2019".encode("utf-8") + b"tail")))

    def odd_containers(riff):
        data = make("data", container)
        before_data(riff, info_list(title, make("HVSL", children=[
            make("HVCB", children=[make("junk", b"x")]), make("HVCB", children=[data]),
            make("HVCB", children=[data])])))

    layouts = {
        "info-length-word.wav": length_word,
        "info-size-0-item.wav": lambda riff: before_data(riff, info_list(make("IART"), title)),
        "upper-case-id3.wav": lambda riff: riff.children.append(make("ID3 ", id3_tag)),
        "title-cut-in-a-character.wav": cut_character,
        "container-chunks.wav": odd_containers,
    }
    for name, change in layouts.items():
        write(os.path.join(out, name), edited(plain, change))


# --- hostile sizes ---

MIB = 1 << 20


class Zeros:
    """count zero bytes, left as a hole in the file."""

    def __init__(self, count):
        self.count = count


def length(pieces):
    return sum(p.count if isinstance(p, Zeros) else len(p) for p in pieces)


def raw_chunk(kind, *pieces, form=b""):
    """A chunk of the pieces (bytes or Zeros), with its pad byte."""
    size = len(form) + length(pieces)
    return [kind + struct.pack("<I", size) + form, *pieces] + ([b"\x00"] if size & 1 else [])


def write_sparse(path, pieces):
    with open(path, "wb") as f:
        for piece in pieces:
            if isinstance(piece, Zeros):
                f.seek(piece.count, os.SEEK_CUR)
            else:
                f.write(piece)
        f.truncate()


def syncsafe(value):
    return bytes((value >> shift) & 0x7F for shift in (21, 14, 7, 0))


def id3v23(*frames):
    """An ID3v2.3 tag of (id, flags, data) frames."""
    body = b"".join(fid + struct.pack(">IH", len(data), flags) + data for fid, flags, data in frames)
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body


def deflated(part, count):
    """zlib's stream of part repeated count times, made piece by piece."""
    packer = zlib.compressobj(9)
    block = part * (MIB // len(part))
    out = [packer.compress(block) for _ in range(count * len(part) // len(block))]
    return b"".join(out) + packer.flush()


def hostile_set(out):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="mf-wav-") as work:
        path = os.path.join(work, "plain.wav")
        sox(path, 0.25, 16, 1)
        plain = parse(read(path)).find(b"RIFF")
    fmt = render(make(b"", children=[plain.find(b"fmt ")]))
    audio = render(make(b"", children=[plain.find(b"data")]))
    container = solm_golden()

    def wave(*chunks):
        body = [b"WAVE", fmt, audio] + [piece for chunk in chunks for piece in chunk]
        return [b"RIFF" + struct.pack("<I", length(body))] + body

    def info(*items):
        return raw_chunk(b"LIST", *[piece for item in items for piece in item], form=b"INFO")

    latin1 = b"\x00"
    bomb = deflated(b"a\x00", 512 * MIB)
    files = {
        "hostile-id3-split-text.wav":
            wave(raw_chunk(b"id3 ", id3v23((b"TIT2", 0, latin1 + b"a\x00" * (31 * MIB))))),
        "hostile-id3-long-title.wav": wave(raw_chunk(b"id3 ", id3v23((b"TIT2", 0, latin1 + b"a" * (63 * MIB))))),
        # Version 2.3: a compressed frame's data is its inflated size, then
        # zlib's stream; this one states 2 bytes.
        "hostile-id3-compressed.wav":
            wave(raw_chunk(b"id3 ", id3v23((b"TIT2", 0x0080, struct.pack(">I", 2) + bomb)))),
        "hostile-id3-geob.wav": wave(raw_chunk(b"id3 ", id3v23(
            (b"GEOB", 0, latin1 + b"x\x00" + b"\x00" + b"a" * (63 * MIB) + b"\x00" + b"object")))),
        "hostile-info-lists.wav": wave(*[info(raw_chunk(b"ISFT", Zeros(60 * MIB))) for _ in range(30)]),
        "hostile-container-title.wav": wave(info(raw_chunk(b"HVSL", *raw_chunk(b"HVCB", *raw_chunk(
            b"data", container.container([container.chunk("TIT2", container.text("a" * (30 * MIB)))])))))),
        "hostile-container-padding.wav": wave(info(raw_chunk(b"HVSL", *raw_chunk(b"HVCB", *raw_chunk(
            b"data", container.one_cue_track(), Zeros(63 * MIB)))))),
        "hostile-audio-1gib.wav": [b"RIFF" + struct.pack("<I", 4 + len(fmt) + 8 + 1024 * MIB), b"WAVE", fmt,
                                   *raw_chunk(b"data", Zeros(1024 * MIB))],
    }
    for name, pieces in files.items():
        write_sparse(os.path.join(out, name), pieces)
        print("%-32s %11d bytes" % (name, length(pieces)))


def main():
    if sys.argv[1:2] == ["--hostile"]:
        hostile_set(sys.argv[2])
        return
    entries = make_set(OUT, 0.25)
    finish(OUT, entries, LIMIT)
    make_set(SEEDS, 0.002)
    # An MP3 file gives the reader nothing past its first four bytes.
    os.remove(os.path.join(SEEDS, "mp3-named.wav"))
    reader_only_seeds(SEEDS)


if __name__ == "__main__":
    main()
