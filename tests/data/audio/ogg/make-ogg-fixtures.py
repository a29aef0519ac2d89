#!/usr/bin/python3
"""Makes the Ogg Vorbis fixtures of the tag tests into this folder.

Run with Debian's /usr/bin/python3 (it has mutagen); needs sox, oggenc and
vorbiscomment (vorbis-tools). The audio is a short sine made by sox and
encoded by oggenc with a fixed serial number, so a rerun gives the same
files; each stays under 16 KB.

  tone.ogg              no comment fields
  tagged-vorbiscomment.ogg
                        fields written by vorbiscomment: two artists, a
                        release date in DATE, a label in ORGANIZATION,
                        Serato's markers as text, a field with a lower-case
                        key, a DESCRIPTION beside the COMMENT
  tagged-mutagen.ogg    fields written by mutagen: the year in YEAR, the
                        label in PUBLISHER behind an empty ORGANIZATION, a
                        title whose first value is empty, a genre of two
                        values and a METADATA_BLOCK_PICTURE

The same files are the seeds of the Ogg fuzz target (fuzz/seeds/ogg).
"""
import base64
import io
import os
import shutil
import subprocess
import sys
import tempfile

from mutagen.flac import Picture
from mutagen.oggvorbis import OggVorbis
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "..", "..", "..", "..", "fuzz", "seeds", "ogg")
LIMIT = 16 * 1024

# Cue 1 at 1000 ms and loop 2 from 2000 to 6000 ms; every other slot unset.
SERATO_MARKERS = ("000000020000000500" + "ff0000"
                  + "(1,1000,0,0,0,0)" + "(0,-1,0,0,0,0)" * 4
                  + "(0,-1,-1,0,0,0)" + "(3,2000,6000,0,0,0)" + "(0,-1,-1,0,0,0)" * 7)


def run(*args):
    subprocess.run(args, check=True)


def encode(target):
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "tone.wav")
        run("sox", "-R", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "2.0", "sine", "440", "vol", "0.5")
        run("oggenc", "-Q", "-q", "0", "-s", "4242", "-o", target, wav)


def tag_with_vorbiscomment(path):
    fields = [
        "TITLE=Caf\u00e9 Latin",
        "ARTIST=First Artist",
        "ARTIST=Second Artist",
        "ALBUM=Album \u00f8",
        "ORGANIZATION=Label",
        "TRACKNUMBER=3",
        "GENRE=Techno",
        "DATE=2009-03-07",
        "BPM=126",
        "INITIALKEY=Am",
        "MIXARTIST=Remixer",
        "COMMENT=Comment \u00fc",
        "DESCRIPTION=A description",
        "RATING WMP=196",
        "SERATO_MARKERS=" + SERATO_MARKERS,
        "custom=lower-case key",
    ]
    args = ["vorbiscomment", "-w", path]
    for field in fields:
        args += ["-t", field]
    run(*args)


def small_png():
    image = Image.new("RGB", (16, 16), (200, 40, 40))
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def tag_with_mutagen(path):
    f = OggVorbis(path)
    f["TITLE"] = ["", "Second Value Title"]
    f["ARTIST"] = ["\u00c4rtist \u2603"]
    f["GENRE"] = ["House", "Deep House"]
    f["ORGANIZATION"] = [""]
    f["PUBLISHER"] = ["Publisher Label"]
    f["YEAR"] = ["1999"]
    f["BPM"] = ["128"]
    picture = Picture()
    picture.type = 3
    picture.mime = "image/png"
    picture.desc = "cover"
    picture.width = picture.height = 16
    picture.depth = 24
    picture.data = small_png()
    f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(picture.write()).decode("ascii")]
    f.save()


def main():
    made = {
        "tone.ogg": None,
        "tagged-vorbiscomment.ogg": tag_with_vorbiscomment,
        "tagged-mutagen.ogg": tag_with_mutagen,
    }
    os.makedirs(SEEDS, exist_ok=True)
    for name, tag in made.items():
        path = os.path.join(HERE, name)
        encode(path)
        if tag:
            tag(path)
        size = os.path.getsize(path)
        if size >= LIMIT:
            sys.exit(f"{name} is {size} bytes, over {LIMIT}")
        shutil.copyfile(path, os.path.join(SEEDS, name))
        print(f"{name}: {size} bytes")


if __name__ == "__main__":
    main()
