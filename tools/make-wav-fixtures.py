#!/usr/bin/python3
"""Makes the small WAV files the WAV tag tests import, with the list of what
an import must do with each ("fixtures.json"), and the seeds of the wav fuzz
target:

    /usr/bin/python3 tools/make-wav-fixtures.py [OUT_DIR [SEED_DIR]]

OUT_DIR defaults to tests/data/audio/wav, SEED_DIR to fuzz/seeds/wav. The
files are committed, so the tests need no encoder or tagger; run this again
only to change them. Needs sox, ffmpeg and python3-mutagen. sox runs
without dither and ffmpeg bit-exact, so a rerun gives the same bytes.

Every file is a short 440 Hz tone at 8 kHz (16-bit mono, or 24-bit stereo
in WAVE_FORMAT_EXTENSIBLE) and stays under 16 KB. Files an import writes
("written"); for each the list gives the title and artist the collection
must show, and the cue points Serato's markers or the container give:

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
"""

import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from mutagen import id3
from mutagen.wave import WAVE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_list import finish, read, refused, write, written  # noqa: E402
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


def solm_golden():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-solm-golden.py")
    spec = importlib.util.spec_from_file_location("make_solm_golden", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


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


def tag_id3_markers(path):
    audio = WAVE(path)
    audio.add_tags()
    audio.tags.add(id3.GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Serato Markers_",
                            data=markers(SERATO_CUES, SERATO_LOOPS)))
    audio.tags.add(id3.TXXX(encoding=3, desc="tagger", text="mutagen"))
    audio.save(v2_version=3)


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

        def shows(about, title, artist="", cues=None, loops=None, container_cues=None):
            """A file the import writes, whose track the collection shows with
            this title, artist and cue points."""
            extra = dict(title=title, artist=artist)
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


def main():
    entries = make_set(OUT, 0.25)
    finish(OUT, entries, LIMIT)
    make_set(SEEDS, 0.002)
    # An MP3 file gives the reader nothing past its first four bytes.
    os.remove(os.path.join(SEEDS, "mp3-named.wav"))
    reader_only_seeds(SEEDS)


if __name__ == "__main__":
    main()
