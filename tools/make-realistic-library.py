#!/usr/bin/python3
"""Makes a Serato library that looks like a DJ's: MP3 files of 7 to 12 MB at
320 kbit/s with full tags, an album cover per album folder and Serato's
marker objects, for the import speed benchmark (bench/import_speed.py).

    /usr/bin/python3 tools/make-realistic-library.py HOME [--tracks 300]
        [--min-mb 7] [--max-mb 12] [--album-tracks 10] [--seed 1]

HOME gets Music/Tracks/<artist>/<album>/NN <title>.mp3 and Music/ScratchLIVE
with the "database V2" file naming every track and crates ("Subcrates"): one
per genre, a "Favourites" crate, and "Sets" with two sub-crates. A summary of
what was made goes to HOME/library.json (the parameters, every track's path
relative to Music/Tracks, its size and album, every crate's tracks); the
Serato files can be written again for a copy of the tracks elsewhere with
write_serato_files(), since their paths name the tracks where they lie.

The audio: a few noise-and-tone sources made by sox and encoded once by lame
at 320 kbit/s constant bit rate without bit reservoir and without an
information frame, so any run of its frames is a valid stream of its own.
Each track takes a run of frames from one source, starting at a frame of its
own and wrapping round, as long as its size (uniform between --min-mb and
--max-mb, 10^6 bytes) needs: every track's audio differs, and only three
sources are encoded.

The tags, written by mutagen as a tagger does (ID3v2.3 with UTF-16 text, every
seventh track ID3v2.4, every third with an ID3v1 tag as well, mutagen's
default padding): title, artist, album, track number, genre, year, BPM, key,
label, comment, the album's cover (APIC, a JPEG of 500 to 1400 px a side made
by Pillow, different for every album), and Serato's "Serato Markers_" (cue
points and loops) and "Serato Markers2" (colour, cues, loops, BPM lock) GEOB
objects.

Needs sox, lame, /usr/bin/python3 with mutagen and Pillow
(tools/install-deps.sh).
"""

import argparse
import base64
import importlib.util
import io
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from mutagen import id3
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from serato_format import markers  # noqa: E402


def _serato_library_module():
    spec = importlib.util.spec_from_file_location("make_serato_library", os.path.join(HERE, "make-serato-library.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


serato_library = _serato_library_module()

BITRATE = 320000
SAMPLE_RATE = 44100
BYTES_PER_SECOND = BITRATE // 8
SOURCES = 3
MB = 1000 * 1000
COVER_MIN, COVER_MAX = 500, 1400

GENRES = ["House", "Techno", "Disco", "Hip-Hop", "Drum & Bass", "Electro"]
KEYS = ["Am", "Em", "Bm", "F#m", "C#m", "G#m", "Dm", "Gm", "Cm", "Fm", "C", "G", "D", "A", "E", "F"]
WORDS = ["Night", "Drive", "Caf\u00e9", "Lights", "Warehouse", "Sunrise", "Strings", "Echo", "Velvet",
         "Motion", "Static", "Harbour", "Signal", "Neon", "Garden", "Pulse", "Mirror", "Copper",
         "River", "Glass", "Orbit", "Shadow", "Fever", "Tide", "Circuit", "Bloom", "Stra\u00dfe",
         "Dusk", "Paper", "Magnet"]
LABELS = ["Northside Records", "Low Tide Music", "Paper Moon", "Copperplate", "Field Day Audio"]


# --- audio -------------------------------------------------------------------


def encode_source(index, seconds, folder):
    """One noise-and-tone source, encoded at 320 kbit/s CBR; its frames."""
    tones = [(55, 220), (82, 330), (98, 392)][index % 3]
    path = os.path.join(folder, "source%d.mp3" % index)
    sox = subprocess.Popen(
        ["sox", "-R", "-n", "-r", str(SAMPLE_RATE), "-c", "2", "-b", "16", "-t", "wav", "-",
         "synth", str(seconds), ["pinknoise", "brownnoise", "whitenoise"][index % 3],
         "synth", str(seconds), "sine", "mix", "%d-%d" % tones, "tremolo", "2", "40", "gain", "-8"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # No bit reservoir: every frame holds its own data, so a run of frames
    # taken from anywhere decodes cleanly. No information frame (-t): a cut
    # stream has no frame count that would be wrong.
    subprocess.run(["lame", "--quiet", "-b", "320", "--cbr", "--nores", "-t", "-", path],
                   stdin=sox.stdout, check=True)
    sox.stdout.close()
    if sox.wait() != 0:
        raise RuntimeError("sox failed on source %d" % index)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return split_frames(data)


MPEG1_LAYER3_BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
MPEG1_RATES = [44100, 48000, 32000]


def split_frames(data):
    """The MPEG-1 layer III frames of a bare stream, as byte strings."""
    frames, at = [], 0
    while at + 4 <= len(data):
        b1, b2 = data[at + 1], data[at + 2]
        if data[at] != 0xFF or (b1 & 0xFE) != 0xFA:
            raise RuntimeError("not an MPEG-1 layer III frame at %d" % at)
        rate_index, bitrate_index = (b2 >> 2) & 3, b2 >> 4
        if rate_index > 2 or not 0 < bitrate_index < 15:
            raise RuntimeError("bad frame header at %d" % at)
        length = 144 * MPEG1_LAYER3_BITRATES[bitrate_index] * 1000 // MPEG1_RATES[rate_index] + ((b2 >> 1) & 1)
        if at + length > len(data):
            break
        frames.append(data[at:at + length])
        at += length
    return frames


def audio_run(frames, start, size):
    """Frames from start on, wrapping round, up to size bytes."""
    out, total, i = [], 0, start
    while True:
        frame = frames[i % len(frames)]
        if total + len(frame) > size:
            return b"".join(out)
        out.append(frame)
        total += len(frame)
        i += 1


# --- covers ------------------------------------------------------------------


def cover_jpeg(rng, width, height):
    """An album cover: gradients, blurred noise, shapes and a little grain in
    colours of its own, so it compresses like a photograph (a few hundred KB
    at 1400 px) rather than a flat drawing."""
    hue = [rng.randrange(256) for _ in range(3)]
    channels = [Image.linear_gradient("L").rotate(rng.randrange(360)).resize((width, height)),
                Image.radial_gradient("L").resize((width, height)),
                Image.effect_noise((width // 8, height // 8), rng.uniform(30, 70)).resize((width, height),
                                                                                         Image.BICUBIC)]
    rng.shuffle(channels)
    picture = Image.merge("RGB", channels)
    draw = ImageDraw.Draw(picture)
    for _ in range(rng.randrange(4, 12)):
        x, y = rng.randrange(width), rng.randrange(height)
        r = rng.randrange(width // 20, width // 3)
        colour = tuple((h + rng.randrange(-60, 60)) % 256 for h in hue)
        if rng.random() < 0.5:
            draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
        else:
            draw.rectangle((x - r, y - r // 2, x + r, y + r // 2), fill=colour)
    grain = Image.effect_noise((width, height), 20).convert("RGB")
    picture = Image.blend(picture, grain, rng.uniform(0.03, 0.1))
    out = io.BytesIO()
    picture.save(out, "JPEG", quality=rng.choice([85, 90, 92]))
    return out.getvalue()


def cover_size(rng):
    side = rng.randrange(COVER_MIN, COVER_MAX + 1)
    if rng.random() < 0.25:   # now and then a cover that is not square
        other = rng.randrange(COVER_MIN, COVER_MAX + 1)
        return side, other
    return side, side


# --- Serato's second marker object -------------------------------------------


def markers2_entry(name, payload):
    return name.encode("ascii") + b"\x00" + struct.pack(">I", len(payload)) + payload


def markers2(cues, loops, colour):
    """A "Serato Markers2" object: version 01 01, then the base64 text (lines
    of 72, no '=' fill) of version 01 01 and named entries (name, NUL, u32
    length, payload) ending in a zero byte, zero-filled to 470 bytes at least.
    cues: {slot: start ms}, loops: {slot: (start, end)}, colour: 3 bytes."""
    body = markers2_entry("COLOR", b"\x00" + colour)
    for slot in sorted(cues):
        body += markers2_entry("CUE", b"\x00" + bytes([slot - 1]) + struct.pack(">I", cues[slot]) + b"\x00"
                               + b"\xcc\x00\x00" + b"\x00\x00" + ("Cue %d" % slot).encode() + b"\x00")
    for slot in sorted(loops):
        start, end = loops[slot]
        body += markers2_entry("LOOP", b"\x00" + bytes([slot - 1]) + struct.pack(">II", start, end)
                               + b"\xff\xff\xff\xff\x00" + b"\x27\xaa\xe1" + b"\x00\x00" + b"\x00")
    body += markers2_entry("BPMLOCK", b"\x00")
    text = base64.b64encode(b"\x01\x01" + body + b"\x00").rstrip(b"=")
    data = b"\x01\x01" + b"\n".join(text[i:i + 72] for i in range(0, len(text), 72))
    return data + b"\x00" * max(0, 470 - len(data))


# --- the library -------------------------------------------------------------


def plan(count, min_mb, max_mb, album_tracks, seed):
    """Every track's folder, name, tags, markers and size, and every album's
    cover size, decided before anything is written."""
    rng = random.Random(seed)
    albums, tracks = [], []
    for i in range(count):
        number = i % album_tracks
        if number == 0:
            artist = "%s %s" % (rng.choice(WORDS), rng.choice(["Collective", "Sound System", "Trio", "& Friends"]))
            albums.append({"artist": artist, "album": "%s %s" % (rng.choice(WORDS), rng.choice(WORDS)),
                           "genre": rng.choice(GENRES), "year": rng.randrange(1978, 2025),
                           "label": rng.choice(LABELS), "cover": cover_size(rng),
                           "cover_seed": rng.randrange(1 << 30), "index": len(albums)})
        album = albums[-1]
        title = "%s %s" % (rng.choice(WORDS), rng.choice(WORDS))
        folder = "%s/%02d %s" % (album["artist"], album["index"], album["album"])
        cues = {slot: rng.randrange(500, 150000) for slot in rng.sample(range(1, 6), rng.randrange(1, 5))}
        loops = {}
        for slot in rng.sample(range(1, 10), rng.randrange(0, 3)):
            start = rng.randrange(1000, 120000)
            loops[slot] = (start, start + rng.choice([1875, 3750, 7500]))
        tracks.append({
            "path": "%s/%02d %s.mp3" % (folder, number + 1, title),
            "album": album["index"], "title": title, "number": number + 1,
            "bpm": rng.randrange(90, 175), "key": rng.choice(KEYS),
            "audio_bytes": rng.randrange(int(min_mb * MB), int(max_mb * MB) + 1),
            "source": i % SOURCES, "first_frame": rng.randrange(1 << 20),
            "cues": cues, "loops": loops, "colour": bytes(rng.randrange(256) for _ in range(3)),
            "v24": i % 7 == 6, "v1": i % 3 == 2,
        })
    return albums, tracks


def write_track(path, track, album, frames, cover):
    with open(path, "wb") as f:
        f.write(audio_run(frames, track["first_frame"], track["audio_bytes"]))
    tags = id3.ID3()
    utf16 = 1
    tags.add(id3.TIT2(encoding=utf16, text=track["title"]))
    tags.add(id3.TPE1(encoding=utf16, text=album["artist"]))
    tags.add(id3.TALB(encoding=utf16, text=album["album"]))
    tags.add(id3.TRCK(encoding=utf16, text="%d" % track["number"]))
    tags.add(id3.TCON(encoding=utf16, text=album["genre"]))
    tags.add(id3.TDRC(encoding=utf16, text="%d" % album["year"]))
    tags.add(id3.TBPM(encoding=utf16, text="%d" % track["bpm"]))
    tags.add(id3.TKEY(encoding=utf16, text=track["key"]))
    tags.add(id3.TPUB(encoding=utf16, text=album["label"]))
    tags.add(id3.COMM(encoding=utf16, lang="eng", desc="", text="%s, %d BPM" % (track["key"], track["bpm"])))
    tags.add(id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=cover))
    tags.add(id3.GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Serato Markers_",
                      data=markers(track["cues"], track["loops"])))
    tags.add(id3.GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Serato Markers2",
                      data=markers2(track["cues"], track["loops"], track["colour"])))
    tags.save(path, v2_version=4 if track["v24"] else 3, v1=id3.ID3v1SaveOptions.CREATE if track["v1"]
              else id3.ID3v1SaveOptions.REMOVE)


def crates_of(tracks, albums):
    """Crate file name -> track paths (relative to Music/Tracks)."""
    crates = {}
    for track in tracks:
        crates.setdefault("%s.crate" % albums[track["album"]]["genre"].replace("&", "and"), []).append(track["path"])
    crates["Favourites.crate"] = [t["path"] for t in tracks[::7]]
    crates["Sets.crate"] = [t["path"] for t in tracks[::11]]
    crates["Sets%%Warm-up.crate"] = [t["path"] for t in tracks[1::13]]
    crates["Sets%%Peak Time.crate"] = [t["path"] for t in tracks[2::17]]
    return crates


def write_serato_files(home, summary):
    """The database and crates for the tracks under HOME/Music/Tracks, with
    paths relative to the mount point that holds them."""
    lib = serato_library.Library(home)
    real_folder = os.path.realpath(lib.tracks_folder)
    lib.database = [os.path.join(real_folder, t["path"]) for t in summary["tracks"]]
    lib.crates = [(name, [os.path.join(real_folder, p) for p in paths]) for name, paths in summary["crates"].items()]
    lib.write()


def make_library(home, count, min_mb, max_mb, album_tracks, seed, jobs=None):
    """Writes the library and returns its summary (also in HOME/library.json)."""
    albums, tracks = plan(count, min_mb, max_mb, album_tracks, seed)
    tracks_folder = os.path.join(home, "Music", "Tracks")
    longest = max(t["audio_bytes"] for t in tracks)
    seconds = math.ceil(longest / BYTES_PER_SECOND) + 2
    jobs = jobs or os.cpu_count() or 4
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(max_workers=jobs) as pool:
        sources = list(pool.map(lambda k: encode_source(k, seconds, scratch), range(SOURCES)))
        covers = list(pool.map(lambda a: cover_jpeg(random.Random(a["cover_seed"]), *a["cover"]), albums))

        def write(track):
            path = os.path.join(tracks_folder, track["path"])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_track(path, track, albums[track["album"]], sources[track["source"]], covers[track["album"]])
            return os.path.getsize(path)

        sizes = list(pool.map(write, tracks))
    summary = {
        "parameters": {"tracks": count, "min_mb": min_mb, "max_mb": max_mb, "album_tracks": album_tracks,
                       "seed": seed},
        "tracks": [{"path": t["path"], "bytes": size, "album": t["album"]} for t, size in zip(tracks, sizes)],
        "covers": [{"album": a["index"], "size": list(a["cover"]), "bytes": len(c)} for a, c in zip(albums, covers)],
        "crates": crates_of(tracks, albums),
    }
    write_serato_files(home, summary)
    with open(os.path.join(home, "library.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, indent=1, ensure_ascii=False)
    return summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("home")
    parser.add_argument("--tracks", type=int, default=300)
    parser.add_argument("--min-mb", type=float, default=7.0, help="smallest audio size, 10^6 bytes")
    parser.add_argument("--max-mb", type=float, default=12.0, help="largest audio size, 10^6 bytes")
    parser.add_argument("--album-tracks", type=int, default=10, help="tracks per album folder (one cover each)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.tracks < 1 or args.album_tracks < 1 or not 0 < args.min_mb <= args.max_mb:
        parser.error("need --tracks >= 1, --album-tracks >= 1 and 0 < --min-mb <= --max-mb")
    summary = make_library(args.home, args.tracks, args.min_mb, args.max_mb, args.album_tracks, args.seed)
    total = sum(t["bytes"] for t in summary["tracks"])
    print("%d tracks, %.1f MB, %d album covers in %s" % (len(summary["tracks"]), total / MB,
                                                         len(summary["covers"]), os.path.abspath(args.home)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
