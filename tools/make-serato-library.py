#!/usr/bin/python3
"""Makes a small Serato ScratchLive library in a home folder, for the demo,
the command-line tests and the import benchmark.

    /usr/bin/python3 tools/make-serato-library.py HOME [--manifest FILE]
    /usr/bin/python3 tools/make-serato-library.py HOME --tracks N [--track-kib K]

HOME gets Music/ScratchLIVE (the "database V2" file and the crates of
"Subcrates") and Music/Tracks with the audio files. The audio comes from the
committed fixtures of tests/data/audio (made by tools/make-audio-fixtures.py);
each file is tagged here by mutagen with ID3v2 frames and a "Serato Markers_"
object (cue points and loops). MP4 files are one second of AAC made by ffmpeg,
tagged by mutagen with a cover, and given Serato's markers in their MP4 form
(tools/mp4_format.py). Ogg Vorbis files are the committed tone of
tests/data/audio/ogg, tagged by mutagen with Serato's markers as comment text.

Without --tracks: the demo library. Eleven tracks in the database, MP3, AIFF,
MP4 and Ogg Vorbis files with and without markers, one whose file is missing, one of a type
that is not imported (FLAC), one named only by a crate; five crates, nested
three deep ("House", "House%%Peak", "House%%Peak%%Closing").

With --tracks N: N MP3 files of about K KiB each (default 100), the fixture's
frames repeated, each with markers; all in the database and ten crates.

--manifest FILE writes what the library holds and what an import of it must
give (JSON): the Serato folder, every track with its real path, whether its
file exists and is imported, its cue points and loops as the import turns
them into Solvane cues, the crates, and the playlists the sub-crates become.

Needs python3-mutagen, Pillow and ffmpeg (tools/install-deps.sh).
"""

import argparse
import json
import os
import shutil
import struct
import sys

from mutagen import aiff as mutagen_aiff
from mutagen import id3
from mutagen import wave as mutagen_wave
from mutagen.oggvorbis import OggVorbis

# The shared format module beside this script, also when the tests load the
# script by its path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serato_format import CRATE_VERSION, DATABASE_VERSION, markers, markers_text, record, text  # noqa: E402
from mp4_format import write_m4a  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "data", "audio")

MAX_SUBCRATE_LEVEL = 20


def database_file(paths):
    out = text("vrsn", DATABASE_VERSION)
    for path in paths:
        ext = os.path.splitext(path)[1].lstrip(".").lower()
        title = os.path.splitext(os.path.basename(path))[0]
        out += record("otrk", text("ttyp", ext) + text("pfil", path) + text("tsng", title)
                      + record("uadd", struct.pack(">I", 1500000000)) + record("bmis", b"\x00"))
    return out


def crate_file(paths):
    out = text("vrsn", CRATE_VERSION)
    out += record("osrt", text("tvcn", "song") + record("brev", b"\x00"))
    out += record("ovct", text("tvcn", "song") + text("tvcw", "0"))
    for path in paths:
        out += record("otrk", text("ptrk", path))
    return out


def expected_cues(cues, loops):
    """The Solvane cue list an import of these markers gives a track that had
    none: cues with hotcue slot - 1, then loops with the smallest free hotcue,
    the whole list sorted by start (stable)."""
    out = []
    for slot in sorted(cues):
        out.append({"name": "Serato Cue %d" % slot, "type": 0, "start": float(cues[slot]),
                    "len": 0.0, "hotcue": slot - 1})
    taken = {cue["hotcue"] for cue in out}
    for slot in sorted(loops):
        start, end = loops[slot]
        free = next((h for h in range(8) if h not in taken), -1)
        taken.add(free)
        out.append({"name": "Serato Loop %d" % slot, "type": 5, "start": float(start),
                    "len": float(end - start), "hotcue": free})
    return sorted(out, key=lambda cue: cue["start"])


# --- audio files ---

def tag_frames(tags, title, artist, cues, loops):
    tags.add(id3.TIT2(encoding=1, text=title))
    tags.add(id3.TPE1(encoding=1, text=artist))
    if cues or loops:
        tags.add(id3.GEOB(encoding=0, mime="application/octet-stream", filename="",
                          desc="Serato Markers_", data=markers(cues, loops)))


def write_mp3(path, title, artist, cues, loops, repeat=1):
    with open(os.path.join(FIXTURES, "tone.mp3"), "rb") as f:
        frames = f.read()
    with open(path, "wb") as f:
        f.write(frames * repeat)
    tags = id3.ID3()
    tag_frames(tags, title, artist, cues, loops)
    tags.save(path, v2_version=3)


def write_aiff(path, title, artist, cues, loops):
    shutil.copyfile(os.path.join(FIXTURES, "tone.aiff"), path)
    audio = mutagen_aiff.AIFF(path)
    audio.add_tags()
    tag_frames(audio.tags, title, artist, cues, loops)
    audio.save(v2_version=4)


def write_mp4(path, title, artist, cues, loops, cover_seed=0):
    """One second of AAC with a 300 x 300 cover; the markers, when there are
    any, as Serato keeps them in an MP4 file."""
    write_m4a(path, title, artist, cues, loops, seconds=1, cover_side=300, cover_seed=cover_seed)


def write_wav(path, title, artist, cues, loops):
    """A short PCM file with an 'id3 ' chunk holding the title, the artist
    and, when there are any, Serato's markers."""
    shutil.copyfile(os.path.join(FIXTURES, "wav", "sox-16bit.wav"), path)
    audio = mutagen_wave.WAVE(path)
    audio.add_tags()
    tag_frames(audio.tags, title, artist, cues, loops)
    audio.save(v2_version=3)


def write_ogg(path, title, artist, cues, loops):
    shutil.copyfile(os.path.join(FIXTURES, "ogg", "tone.ogg"), path)
    audio = OggVorbis(path)
    audio["TITLE"] = [title]
    audio["ARTIST"] = [artist]
    if cues or loops:
        audio["SERATO_MARKERS"] = [markers_text(cues, loops)]
    audio.save()


# --- where Serato's paths start ---

def decode_mount_field(field):
    out, i = bytearray(), 0
    raw = field.encode("utf-8", "surrogateescape")
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and i + 3 < len(raw) and all(48 <= c <= 55 for c in raw[i + 1:i + 4]):
            out.append(int(raw[i + 1:i + 4], 8))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8", "surrogateescape")


def mount_point(path):
    """The mount point of the file system that holds path (links resolved):
    Serato's track paths are relative to it."""
    real = os.path.realpath(path)
    best = "/"
    with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            fields = line.split(" ")
            if len(fields) < 5:
                continue
            point = decode_mount_field(fields[4])
            inside = point == "/" or real == point or real.startswith(point.rstrip("/") + "/")
            if inside and len(point) > len(best):
                best = point
    return best


# --- the libraries ---

class Library:
    def __init__(self, home):
        self.music = os.path.join(home, "Music")
        self.serato = os.path.join(self.music, "ScratchLIVE")
        self.tracks_folder = os.path.join(self.music, "Tracks")
        os.makedirs(os.path.join(self.serato, "Subcrates"), exist_ok=True)
        os.makedirs(self.tracks_folder, exist_ok=True)
        self.root = mount_point(self.serato)
        self.tracks = []      # in database order, then crate-only tracks
        self.database = []    # real paths
        self.crates = []      # (file name, [real paths])

    def serato_path(self, real):
        return os.path.relpath(real, self.root)

    def add_track(self, relative, kind, cues=None, loops=None, exists=True, imported=True,
                  in_database=True, **audio):
        cues, loops = cues or {}, loops or {}
        path = os.path.join(self.tracks_folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        title = os.path.splitext(os.path.basename(relative))[0]
        if exists:
            if kind == "mp3":
                write_mp3(path, title, "Mirafold Demo", cues, loops, **audio)
            elif kind == "aiff":
                write_aiff(path, title, "Mirafold Demo", cues, loops)
            elif kind == "mp4":
                write_mp4(path, title, "Mirafold Demo", cues, loops, **audio)
            elif kind == "ogg":
                write_ogg(path, title, "Mirafold Demo", cues, loops)
            elif kind == "wav":
                write_wav(path, title, "Mirafold Demo", cues, loops)
            else:
                with open(path, "wb") as f:
                    f.write(b"not audio that this program imports\n")
        real = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
        self.tracks.append({"path": real, "kind": kind, "exists": exists, "imported": exists and imported,
                            "title": title, "cues": expected_cues(cues, loops) if exists and imported else []})
        if in_database:
            self.database.append(real)
        return real

    def add_crate(self, name, paths):
        self.crates.append((name, paths))

    def write(self):
        with open(os.path.join(self.serato, "database V2"), "wb") as f:
            f.write(database_file([self.serato_path(p) for p in self.database]))
        for name, paths in self.crates:
            with open(os.path.join(self.serato, "Subcrates", name), "wb") as f:
                f.write(crate_file([self.serato_path(p) for p in paths]))

    def playlists(self):
        """The playlists the crates become: level by level, each level in the
        folder's sorted order; a crate's tracks go to its own playlist and to
        each ancestor's; a parent's children sit in the folder "<parent>_"."""
        result, folders = {}, set()
        by_name = sorted(self.crates, key=lambda crate: (crate[0].casefold(), crate[0]))
        for level in range(1, MAX_SUBCRATE_LEVEL + 1):
            for name, paths in by_name:
                if name.count("%%") + 1 != level or not paths:
                    continue
                parts = os.path.splitext(name)[0].split("%%")
                prefix = ""
                for i, part in enumerate(parts):
                    result.setdefault(prefix + part, []).extend(paths)
                    if i + 1 < len(parts):
                        folders.add(prefix + part + "_")
                        prefix += part + "_\\"
        return result, sorted(folders)

    def manifest(self):
        playlists, folders = self.playlists()
        return {
            "serato": os.path.realpath(self.serato),
            "volume_root": self.root,
            "tracks": self.tracks,
            "collection_order": self.collection_order(),
            "crates": [{"file": os.path.join(os.path.realpath(self.serato), "Subcrates", name), "tracks": paths}
                       for name, paths in self.crates],
            "playlists": playlists,
            "folders": folders,
        }

    def collection_order(self):
        """The database's tracks in file order, then tracks that only crates
        name, in the order the crates are imported."""
        order = list(dict.fromkeys(self.database))
        for _, paths in sorted(self.crates, key=lambda c: (c[0].count("%%"), c[0].casefold(), c[0])):
            for p in paths:
                if p not in order:
                    order.append(p)
        return order


def demo_library(home):
    lib = Library(home)
    night = lib.add_track("Deep/01 Night Drive.mp3", "mp3", cues={1: 1000, 3: 250}, loops={1: (2000, 6000)})
    cafe = lib.add_track("Deep/02 Caf\u00e9 Lights.mp3", "mp3", cues={2: 1500}, loops={2: (3000, 3500), 4: (100, 400)})
    warehouse = lib.add_track("House/03 Warehouse.aiff", "aiff", cues={2: 500}, loops={3: (100, 900)})
    sunrise = lib.add_track("House/04 Sunrise.mp3", "mp3")
    strings = lib.add_track("House/05 Strings.aiff", "aiff", cues={1: 4000, 5: 12000})
    missing = lib.add_track("Other/06 Missing.mp3", "mp3", exists=False)
    lib.add_track("Other/07 Lossless.flac", "flac", imported=False)
    extra = lib.add_track("Other/08 Crate Only.mp3", "mp3", cues={4: 700}, in_database=False)
    harbour = lib.add_track("Deep/09 Harbour.m4a", "mp4", cues={1: 1500, 4: 70000}, loops={3: (4000, 5000)},
                            cover_seed=1)
    neon = lib.add_track("House/10 Neon.m4a", "mp4", cover_seed=2)
    tide = lib.add_track("Deep/11 Tide.ogg", "ogg", cues={2: 800}, loops={1: (1200, 1800)})
    pulse = lib.add_track("House/12 Pulse.wav", "wav", cues={1: 300, 2: 1400}, loops={2: (500, 900)})
    lib.add_crate("Deep.crate", [night, cafe, harbour, tide])
    lib.add_crate("House.crate", [warehouse, sunrise, pulse])
    lib.add_crate("House%%Peak.crate", [strings, neon, night])
    lib.add_crate("House%%Peak%%Closing.crate", [cafe])
    lib.add_crate("Warmup.crate", [sunrise, missing, night, extra])
    return lib


def bench_library(home, count, kib):
    lib = Library(home)
    with open(os.path.join(FIXTURES, "tone.mp3"), "rb") as f:
        frame_bytes = len(f.read())
    repeat = max(1, (kib * 1024) // frame_bytes)
    paths = []
    for i in range(count):
        cues = {1 + i % 5: 1000 + i}
        loops = {1 + i % 9: (2000 + i, 6000 + i)}
        paths.append(lib.add_track("Bench/%03d/Track %05d.mp3" % (i // 100, i), "mp3",
                                   cues=cues, loops=loops, repeat=repeat))
    for c in range(10):
        lib.add_crate("Crate %02d.crate" % c, paths[c::10])
    return lib


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("home")
    parser.add_argument("--tracks", type=int, default=0)
    parser.add_argument("--track-kib", type=int, default=100)
    parser.add_argument("--manifest")
    args = parser.parse_args()

    lib = bench_library(args.home, args.tracks, args.track_kib) if args.tracks > 0 else demo_library(args.home)
    lib.write()
    if args.manifest:
        with open(args.manifest, "w", encoding="utf-8") as f:
            json.dump(lib.manifest(), f, indent=1, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
