#!/usr/bin/python3
"""Keeps the import speed benchmark honest on a library small enough for CI:
the generator makes what the benchmark claims to measure, and the driver
runs every step and stops on a run that fails. Nothing here is timed.

    /usr/bin/python3 tests/importer/import_speed_test.py MIRAFOLD CASE
"""

import base64
import importlib.util
import io
import json
import os
import struct
import subprocess
import sys
import tempfile

from mutagen import id3
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from tool_scripts import tool  # noqa: E402

generator = tool("make-realistic-library.py")

TRACKS, ALBUM_TRACKS = 7, 3
MIN_MB, MAX_MB = 0.2, 0.4


def load_driver():
    spec = importlib.util.spec_from_file_location("import_speed", os.path.join(ROOT, "bench", "import_speed.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def records(data):
    """(tag, payload) of a run of Serato records."""
    at = 0
    while at < len(data):
        check(at + 8 <= len(data), "a record header runs past the end")
        tag, size = data[at:at + 4].decode("ascii"), struct.unpack(">I", data[at + 4:at + 8])[0]
        check(at + 8 + size <= len(data), "record %s runs past the end" % tag)
        yield tag, data[at + 8:at + 8 + size]
        at += 8 + size


def database_paths(path):
    with open(path, "rb") as f:
        data = f.read()
    paths = []
    for tag, payload in records(data):
        if tag == "otrk":
            paths += [sub.decode("utf-16-be") for name, sub in records(payload) if name in ("pfil", "ptrk")]
    return paths


def markers2_entries(data):
    check(data[:2] == b"\x01\x01", "Serato Markers2 does not start with its version")
    text = data[2:].rstrip(b"\x00").replace(b"\n", b"")
    body = base64.b64decode(text + b"=" * (-len(text) % 4))
    check(body[:2] == b"\x01\x01", "the Markers2 text does not start with its version")
    names, at = [], 2
    while at < len(body) and body[at] != 0:
        end = body.index(b"\x00", at)
        size = struct.unpack(">I", body[end + 1:end + 5])[0]
        names.append(body[at:end].decode("ascii"))
        at = end + 5 + size
    check(at == len(body) - 1, "the Markers2 entries do not end at the closing zero")
    return names


def probe(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=codec_name,sample_rate,bit_rate", "-of", "json", path],
                            stdout=subprocess.PIPE, check=True)
    return json.loads(result.stdout)["streams"][0]


def audio_bytes(path):
    """The file's bytes without its ID3v2 tag and ID3v1 tag."""
    with open(path, "rb") as f:
        data = f.read()
    size = 0
    for b in data[6:10]:
        size = (size << 7) | b
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    return data[10 + size:end]


def reservoir_start(frame):
    """main_data_begin of an MPEG-1 layer III frame: how far its data starts
    back in earlier frames."""
    side = 4 if frame[1] & 1 else 6   # after the CRC when there is one
    return (frame[side] << 1) | (frame[side + 1] >> 7)


def case_library(_mirafold):
    """The generated library is what the benchmark says it measures."""
    with tempfile.TemporaryDirectory(prefix="mf-speed-") as home:
        summary = generator.make_library(home, TRACKS, MIN_MB, MAX_MB, ALBUM_TRACKS, seed=3)
        tracks_folder = os.path.realpath(os.path.join(home, "Music", "Tracks"))
        paths = [os.path.join(tracks_folder, t["path"]) for t in summary["tracks"]]
        check(len(paths) == TRACKS and len(set(paths)) == TRACKS, "not %d distinct tracks" % TRACKS)

        covers, audio = {}, set()
        for track, path in zip(summary["tracks"], paths):
            stream = probe(path)
            check((stream["codec_name"], stream["sample_rate"], stream["bit_rate"]) == ("mp3", "44100", "320000"),
                  "%s: not 320 kbit/s MP3 at 44.1 kHz: %r" % (path, stream))
            decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"],
                                     stderr=subprocess.PIPE, check=False)
            check(decoded.returncode == 0 and not decoded.stderr, "%s: ffmpeg reports %r" % (path, decoded.stderr))
            body = audio_bytes(path)
            check(MIN_MB * 1e6 - 1045 <= len(body) <= MAX_MB * 1e6,
                  "%s: %d bytes of audio, not between %.1f and %.1f MB" % (path, len(body), MIN_MB, MAX_MB))
            # Whole frames, none reaching back into an earlier one and no
            # information frame: a run of frames from anywhere in a source
            # is a stream of its own.
            frames = generator.split_frames(body)
            check(sum(map(len, frames)) == len(body), path + ": the audio is not whole frames")
            check(all(reservoir_start(frame) == 0 for frame in frames), path + ": a frame uses the bit reservoir")
            check(not any(b"Xing" in f[:64] or b"Info" in f[:64] for f in frames), path + ": an information frame")
            audio.add(body[:65536])

            tags = id3.ID3(path)
            for frame in ("TIT2", "TPE1", "TALB", "TRCK", "TCON", "TBPM", "TKEY"):
                check(frame in tags, "%s: no %s frame" % (path, frame))
            markers = tags.getall("GEOB")
            check(sorted(g.desc for g in markers) == ["Serato Markers2", "Serato Markers_"],
                  "%s: GEOB frames %r" % (path, [g.desc for g in markers]))
            old = [g for g in markers if g.desc == "Serato Markers_"][0].data
            check(old[:2] == b"\x02\x05" and len(old) == 6 + 14 * 22, path + ": Serato Markers_ is not 5 cues, 9 loops")
            names = markers2_entries([g for g in markers if g.desc == "Serato Markers2"][0].data)
            check(names[0] == "COLOR" and "CUE" in names and names[-1] == "BPMLOCK", "%s: entries %r" % (path, names))

            pictures = tags.getall("APIC")
            check(len(pictures) == 1 and pictures[0].mime == "image/jpeg", path + ": not one JPEG cover")
            picture = Image.open(io.BytesIO(pictures[0].data))
            check(picture.format == "JPEG" and all(generator.COVER_MIN <= side <= generator.COVER_MAX
                                                   for side in picture.size),
                  "%s: cover %s %r" % (path, picture.format, picture.size))
            covers.setdefault(track["album"], set()).add(pictures[0].data)
        check(len(audio) == TRACKS, "two tracks carry the same audio")
        check(all(len(c) == 1 for c in covers.values()), "an album folder's tracks have different covers")
        check(len({next(iter(c)) for c in covers.values()}) == len(covers), "two albums share a cover")
        check(len(covers) == -(-TRACKS // ALBUM_TRACKS), "%d albums" % len(covers))

        root = generator.serato_library.mount_point(home)
        serato = os.path.join(home, "Music", "ScratchLIVE")
        named = [os.path.join(root, p) for p in database_paths(os.path.join(serato, "database V2"))]
        check(named == paths, "the database names %r, not the tracks" % named)
        crates = sorted(os.listdir(os.path.join(serato, "Subcrates")))
        check(len(crates) >= 3 and "Sets%%Warm-up.crate" in crates, "crates %r" % crates)
        for crate in crates:
            for p in database_paths(os.path.join(serato, "Subcrates", crate)):
                check(os.path.join(root, p) in paths, "%s names %s, not a track" % (crate, p))


def case_driver(mirafold):
    """Every step runs on the small library, with a result for each; the
    tmpfs is gone afterwards."""
    driver = load_driver()
    with tempfile.TemporaryDirectory(prefix="mf-speed-") as folder:
        results = os.path.join(folder, "results.json")
        common = ["--dir", folder, "--tracks", "4", "--min-mb", str(MIN_MB), "--max-mb", str(MAX_MB),
                  "--album-tracks", "2", "--runs", "2", "--no-drop-caches", "--json", results]
        check(driver.main(["--program", mirafold] + common) == 0, "the driver failed")
        with open(results) as f:
            data = json.load(f)
        check(len(data["runs"]) == 2, "not two runs")
        for run in data["runs"]:
            check(sorted(run) == sorted(key for key, _ in driver.STEPS), "steps %r" % sorted(run))
            check(all(step["seconds"] > 0 for step in run.values()), "a step without a time")
            check(run["first_import"]["peak_rss_kib"] > 0, "no peak memory of the program")
        check(sorted(data["ratios"]) == sorted(label for label, *_ in driver.RATIOS), "ratios %r" % data["ratios"])
        with open("/proc/self/mountinfo") as f:
            check(os.path.join(folder, "tmpfs") not in f.read(), "the benchmark's tmpfs is still mounted")

        # The script wrote its frame and kept the audio: it is a real rival.
        sandbox = driver.Sandbox(os.path.join(folder, "script"), os.path.join(folder, "pristine"),
                                 driver.library(folder, data["parameters"])[1])
        sandbox.fresh()
        before = [audio_bytes(p) for p in sandbox.tracks]
        driver.run_script(sandbox, os.path.join(folder, "script.log"))
        for path, body in zip(sandbox.tracks, before):
            check(len(id3.ID3(path).getall("PRIV")) == 1, path + ": the script added no PRIV frame")
            check(audio_bytes(path) == body, path + ": the script changed the audio")

        # A program that fails gives no numbers.
        failed = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "bench", "import_speed.py"),
                                 "--program", "/bin/false"] + common, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, check=False)
        check(failed.returncode == 1 and "exit code 1" in failed.stderr,
              "a failing program was not reported: %d %r" % (failed.returncode, failed.stderr))


CASES = {"library": case_library, "driver": case_driver}


if __name__ == "__main__":
    try:
        CASES[sys.argv[2]](os.path.abspath(sys.argv[1]))
    except Failure as failure:
        sys.exit("FAILED: %s" % failure)
    print("passed")
