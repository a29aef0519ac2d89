#!/usr/bin/python3
"""Runs the built program on generated Serato libraries and checks what a
user sees and keeps: exit code, console lines, the collection file (parsed
with Python's XML parser), and the audio files (the audio bytes and
ffmpeg's decode unchanged, the tags still readable by mutagen).

    /usr/bin/python3 tests/importer/cli_test.py MIRAFOLD CASE

Every run gets a sandbox of its own for HOME, XDG_CONFIG_HOME and TMPDIR.
TMPDIR holds a folder "Temp" with a file before the run; afterwards it must
hold exactly that again. The cancel channel's port is given through
MIRAFOLD_TEST_CANCEL_PORT: a listener of the test's own, or a port that
refuses connections, so tests running at the same time never meet.
"""

import hashlib
import fnmatch
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from tool_scripts import tool  # noqa: E402

BANNER = "************************ Mirafold ************************\ninit ... "
SUCCESS = "program successfully finished ! ... "
CANCELLED = "program aborted due to user interruption ! ... "


generator = tool("make-serato-library.py")
svl = tool("svl-summary.py")
mp4 = tool("mp4_format.py")

AUDIO_EXTENSIONS = (".mp3", ".aiff", ".m4a", ".ogg", ".wav")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s:\n  expected %r\n  actual   %r" % (what, expected, actual))


# --- audio: what must never change ---

def audio_part(path):
    """The bytes that are not tags: an MP3 without its ID3v2 tag (and an
    ID3v1 tag at the end); the COMM and SSND chunks of an AIFF file; the
    media data of an MP4 file, wherever a rewrite moved it."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".m4a"):
        check(data[4:8] == b"ftyp", path + ": not an MP4 file any more")
        return mp4.media_data(data)
    if path.endswith(".ogg"):
        return ogg_packets(path)
    if path.endswith(".wav"):
        return wav_chunks(data, path)
    if path.endswith(".aiff"):
        check(data[:4] == b"FORM" and data[8:12] == b"AIFF", path + ": not an AIFF file any more")
        chunks, pos = [], 12
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
            if cid in (b"COMM", b"SSND"):
                chunks.append(cid + data[pos + 8:pos + 8 + size])
            pos += 8 + size + (size & 1)
        return b"".join(chunks)
    start = 0
    if data[:3] == b"ID3":
        size = 0
        for b in data[6:10]:
            size = (size << 7) | (b & 0x7F)
        start = 10 + size + (10 if data[5] & 0x10 else 0)
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    return data[start:end]


def wav_chunks(data, path):
    """Every chunk of a WAV file's RIFF form but its INFO lists and 'free'
    chunks, in their order."""
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", path + ": not a WAV file any more")
    chunks, pos, end = [], 12, min(len(data), 8 + struct.unpack("<I", data[4:8])[0])
    while pos + 8 <= end:
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        info = cid == b"LIST" and data[pos + 8:pos + 12] == b"INFO"
        if not info and cid != b"free":
            chunks.append(cid + data[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    return b"".join(chunks)


def ogg_packets(path):
    """The packets of an Ogg Vorbis file but the comment header, each with
    the granule position of the page it ends on, as mutagen's page reader
    reassembles them."""
    from mutagen.ogg import OggPage
    packets, partial = [], b""
    with open(path, "rb") as f:
        while True:
            try:
                page = OggPage(f)
            except EOFError:
                break
            for i, data in enumerate(page.packets):
                if i == 0 and page.continued:
                    data, partial = partial + data, b""
                if i == len(page.packets) - 1 and not page.complete:
                    partial = data
                    continue
                packets.append((data, page.position))
    check(len(packets) > 3, path + ": not an Ogg Vorbis stream any more")
    return [packets[0]] + packets[2:]


def decoded_md5(path):
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    check(result.returncode == 0, "ffmpeg cannot decode %s: %s" % (path, result.stderr.decode(errors="replace")))
    check(len(result.stdout) > 0, "ffmpeg decodes nothing from %s" % path)
    return hashlib.md5(result.stdout).hexdigest()


def snapshot(folder, decode=True):
    """Every regular file under folder: audio part (and its decode) for
    audio, bytes for the rest. A FIFO or a device is never read."""
    state = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            if not os.path.isfile(path):
                continue
            if name.endswith(AUDIO_EXTENSIONS):
                state[path] = (audio_part(path), decoded_md5(path) if decode else None)
            else:
                with open(path, "rb") as f:
                    state[path] = f.read()
    return state


def check_audio_unchanged(before, folder, decode=True):
    after = snapshot(folder, decode)
    for path, value in before.items():
        check(path in after, path + " is gone")
        if isinstance(value, tuple):
            check(after[path][0] == value[0], path + ": the audio bytes changed")
            check(after[path][1] == value[1], path + ": the decoded audio changed")
        else:
            check(after[path] == value, path + " changed")


def file_bytes(folder):
    """Every file under folder with its bytes, hidden ones included."""
    state = {}
    for base, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(base, name), "rb") as f:
                state[os.path.join(base, name)] = f.read()
    return state


def check_tags_readable(path, title):
    """mutagen still reads the tag, with the title; Serato's own markers."""
    from mutagen import aiff as mutagen_aiff
    from mutagen import id3
    from mutagen import mp4 as mutagen_mp4
    from mutagen.oggvorbis import OggVorbis
    if path.endswith(".ogg"):
        tags = OggVorbis(path).tags
        check_equal(tags.get("TITLE"), [title], path + ": title read by mutagen")
        return tags.get("SERATO_MARKERS", [])
    if path.endswith(".m4a"):
        tags = mutagen_mp4.MP4(path).tags
        check(tags is not None, path + ": mutagen finds no tag")
        check_equal(tags.get("\u00a9nam"), [title], path + ": title read by mutagen")
        check(len(tags.get("covr", [])) == 1, path + ": the cover kept")
        with open(path, "rb") as f:
            return mp4.serato_marker_payloads(f.read())
    if path.endswith(".aiff"):
        tags = mutagen_aiff.AIFF(path).tags
    elif path.endswith(".wav"):
        from mutagen import wave as mutagen_wave
        tags = mutagen_wave.WAVE(path).tags
    else:
        tags = id3.ID3(path)
    check(tags is not None, path + ": mutagen finds no tag")
    check_equal(str(tags.get("TIT2")), title, path + ": title read by mutagen")
    markers = [f for f in tags.getall("GEOB") if f.desc == "Serato Markers_"]
    return markers


# --- sandbox and runs ---

class Sandbox:
    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="mf-cli-"))
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        self.tmp = os.path.join(self.root, "tmp")
        for folder in (self.home, self.config, os.path.join(self.tmp, "Temp")):
            os.makedirs(folder)
        # Another program's working folder: a run must leave it alone.
        with open(os.path.join(self.tmp, "Temp", "keep.txt"), "w") as f:
            f.write("not the importer's")
        self.manifest = None

    def library(self, *options):
        path = os.path.join(self.root, "manifest.json")
        generator_args = [sys.executable, os.path.join(ROOT, "tools", "make-serato-library.py"), self.home,
                          "--manifest", path] + list(options)
        subprocess.run(generator_args, check=True)
        with open(path, encoding="utf-8") as f:
            self.manifest = json.load(f)
        return self.manifest

    def serato(self, *parts):
        return os.path.join(self.home, "Music", "ScratchLIVE", *parts)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class RefusingPort:
    """A bound socket that does not listen: connections to it are refused."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class CancellingListener:
    """Accepts the program's connection and sends 'q' at once."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.peers = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            peer, _ = self.sock.accept()
        except OSError:
            return
        self.accepted += 1
        peer.sendall(b"q")
        self.peers.append(peer)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)   # ends a wait in accept as well
        except OSError:
            pass
        self.sock.close()
        for peer in self.peers:
            peer.close()


def environment(box, port, tmpdir=None):
    env = dict(os.environ)
    env.pop("MIRAFOLD_TRACE", None)
    env.update({"HOME": box.home, "XDG_CONFIG_HOME": box.config, "TMPDIR": tmpdir or box.tmp,
                "MIRAFOLD_TEST_CANCEL_PORT": str(port)})
    return env


def show(args, code, out, err):
    print("$ mirafold %s   -> exit %d\n--- stdout\n%s\n--- stderr\n%s\n---" % (" ".join(args), code, out, err))


def run(mirafold, box, args, tmpdir=None, port=None, cwd=None):
    refusing = None
    if port is None:
        refusing = RefusingPort()
        port = refusing.port
    try:
        result = subprocess.run([mirafold] + args, env=environment(box, port, tmpdir), cwd=cwd or box.root,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240, check=False)
    finally:
        if refusing:
            refusing.close()
    out, err = result.stdout.decode("utf-8"), result.stderr.decode("utf-8")
    show(args, result.returncode, out, err)
    return result.returncode, out, err


class Running:
    """The program running on a database run with its standard output and
    error on pipes, for a test that acts while it runs; killed if the test
    leaves it running."""

    def __init__(self, mirafold, box):
        self.refusing = RefusingPort()
        self.proc = subprocess.Popen([mirafold], env=environment(box, self.refusing.port), cwd=box.root,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def read_until(self, text, seconds=120):
        """Standard output up to and including text, as it comes."""
        seen = b""
        deadline = time.monotonic() + seconds
        while text not in seen:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            check(ready, "no %r on standard output within %d s: %r" % (text, seconds, seen))
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            check(chunk, "standard output ended before %r: %r" % (text, seen))
            seen += chunk
        return seen

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        self.refusing.close()


def check_tmpdir_clean(box):
    left = sorted(os.path.relpath(os.path.join(base, n), box.tmp)
                  for base, dirs, files in os.walk(box.tmp) for n in dirs + files)
    check_equal(left, ["Temp", "Temp/keep.txt"], "what is left under TMPDIR")
    with open(os.path.join(box.tmp, "Temp", "keep.txt")) as f:
        check_equal(f.read(), "not the importer's", "the file in $TMPDIR/Temp")


def check_collection(svl_path, manifest):
    data = svl.load(svl_path)
    tracks = {t["path"]: t for t in manifest["tracks"]}
    check_equal([e["path"] for e in data["entries"]], manifest["collection_order"], "collection entries in order")
    for entry in data["entries"]:
        track = tracks[entry["path"]]
        check_equal(entry["title"], track["title"], entry["path"] + ": title")
        check_equal(entry["cues"], track["cues"], entry["path"] + ": cue points and loops")
    check_equal(data["playlists"], manifest["playlists"], "playlists with their tracks in order")
    check_equal(data["folders"], manifest["folders"], "playlist folders")
    return data


# --- the cases ---

def case_no_library(mirafold):
    with Sandbox() as box:
        code, out, err = run(mirafold, box, [])
        check_equal(code, 2, "exit code")
        check_equal(out, BANNER + "done\n", "standard output")
        check_equal(err, "error: can not find serato database directory: [%s/Music/ScratchLIVE/]\n"
                    "program aborted ! error [2] occured ! ... " % box.home, "standard error")
        check_tmpdir_clean(box)


def case_missing_directory(mirafold):
    with Sandbox() as box:
        for args, line in ((["-d:" + box.root + "/nope"], "error: directory [%s/nope/] does not exist\n" % box.root),
                           (["-f:"], "error: directory [] does not exist\n"),
                           (["-p:"], "error: file [] does not exist\n"),
                           (["-p:nope.crate"], "error: file [%s/nope.crate] does not exist\n" % box.root),
                           (["-d"], "")):
            code, out, err = run(mirafold, box, args)
            check_equal(code, 1, "exit code of %s" % args)
            check_equal(out, BANNER + "done\n", "standard output of %s" % args)
            check_equal(err, line + "program aborted ! error [1] occured ! ... ", "standard error of %s" % args)
        check_tmpdir_clean(box)


def case_unknown_option(mirafold):
    with Sandbox() as box:
        box.library()
        music = os.path.join(box.home, "Music")
        before = file_bytes(music)
        for arg in ("--help", "-R", "-rx", "foo"):
            code, out, err = run(mirafold, box, [arg])
            check_equal(code, 1, "exit code of %s" % arg)
            check_equal(out, BANNER + "done\n", "standard output of %s" % arg)
            head = "error: unknown option [%s]\nusage: mirafold " % arg
            check(err.startswith(head), "the error and the first usage line of %s" % arg)
            for option in ("-d:FOLDER", "-p:FILE.crate", "-f:FOLDER [-i]", "\n       -r "):
                check(option in err, "usage of %s names %s" % (arg, option.strip()))
            check(err.endswith("\nprogram aborted ! error [1] occured ! ... "), "last line of %s" % arg)
            check(not os.path.exists(box.serato("Mirafold.svl")), "no collection file after %s" % arg)
            check(file_bytes(music) == before, "every file of the library as it was after %s" % arg)
        check_tmpdir_clean(box)


def case_control_names(mirafold):
    with Sandbox() as box:
        library = generator.Library(box.home)
        odd = library.add_track("Odd/a\x1b[31mred\nline.mp3", "mp3", cues={1: 100})
        gone = library.add_track("Odd/gone\x07.mp3", "mp3", exists=False)
        library.add_crate("Odd\x1b[2J.crate", [odd])
        library.write()
        code, out, err = run(mirafold, box, [])
        check_equal(code, 0, "exit code")
        check("processing track [a\\x1b[31mred\\x0aline.mp3] ... done\n" in out, "the track's line")
        check("processing crate [Odd\\x1b[2J.crate] ...  done\n" in out, "the crate's line")
        check_equal(err, "error: could not process track: [%s] file does not exist !!!\n"
                    % gone.replace("\x07", "\\x07"), "standard error")
        for name, text in (("standard output", out), ("standard error", err)):
            check(not [c for c in text if (c < " " and c != "\n") or c == "\x7f"],
                  name + " holds no control character but its line ends")

        # The collection file keeps the names. XML 1.0 can carry no ESC or
        # BEL: its writer puts '?' in their place; the line feed is kept.
        def in_xml(name):
            return "".join("?" if c < " " and c not in "\t\n\r" else c for c in name)

        data = svl.load(box.serato("Mirafold.svl"))
        check_equal([e["path"] for e in data["entries"]], [in_xml(odd), in_xml(gone)], "the collection's paths")
        check_equal(data["playlists"], {in_xml("Odd\x1b[2J"): [in_xml(odd)]}, "the crate's playlist")
        check_tmpdir_clean(box)


def case_database(mirafold):
    with Sandbox() as box:
        manifest = box.library()
        music = os.path.join(box.home, "Music")
        before = snapshot(music)
        code, out, err = run(mirafold, box, [])
        check_equal(code, 0, "exit code")
        check(out.startswith(BANNER + "done\nstart processing database [%s/]\n"
                             "existing solvane cues/loops will be merged\n" % box.serato()), "first lines")
        check(out.endswith("exporting database file to [Mirafold.svl] ... done\n" + SUCCESS), "last lines")
        for track in manifest["tracks"]:
            line = "processing track [%s] ... done\n" % os.path.basename(track["path"])
            check_equal(out.count(line), 1 if track["imported"] else 0, "lines " + line.strip())
            missing = "error: could not process track: [%s] file does not exist !!!\n" % track["path"]
            check_equal(err.count(missing), 0 if track["exists"] else 1, "lines " + missing.strip())
        check_equal(err.count("error"), 1, "error lines")
        first = check_collection(box.serato("Mirafold.svl"), manifest)
        check_audio_unchanged(before, music)
        for track in manifest["tracks"]:
            if track["imported"]:
                markers = check_tags_readable(track["path"], track["title"])
                check_equal(len(markers), 1 if track["cues"] else 0, track["path"] + ": Serato's markers kept")
        check_tmpdir_clean(box)

        # Runs over the files the first one wrote, by a relative path. With
        # -r the cue points come from Serato's markers alone, as the first
        # time; merged, the same cue points and loops (hotcues may move).
        code, out, err = run(mirafold, box, ["-r", "-d:Music/ScratchLIVE"], cwd=box.home)
        check_equal(code, 0, "exit code of the second run")
        check("all existing solvane cues/loops will be overwritten\n" in out, "mode line of -r")
        check_collection(box.serato("Mirafold.svl"), manifest)
        code, out, err = run(mirafold, box, ["-d:Music/ScratchLIVE"], cwd=box.home)
        check_equal(code, 0, "exit code of the third run")
        third = svl.load(box.serato("Mirafold.svl"))

        def without_hotcues(entries):
            return [[(c["name"], c["type"], c["start"], c["len"]) for c in e["cues"]] for e in entries]

        check_equal(without_hotcues(third["entries"]), without_hotcues(first["entries"]), "cues after a merge run")
        check_audio_unchanged(before, music)
        check_tmpdir_clean(box)


def case_crate(mirafold):
    with Sandbox() as box:
        manifest = box.library()
        empty = box.serato("Subcrates", "Empty.crate")
        with open(empty, "wb") as f:
            f.write(generator.crate_file([]))
        before = snapshot(os.path.join(box.home, "Music"))
        code, out, err = run(mirafold, box, ["-p:" + empty])
        check_equal(code, 0, "exit code on an empty crate")
        check_equal(out, BANNER + "done\nstart processing crate [Empty.crate]\n"
                    "existing solvane cues/loops will be merged\nreading crate [Empty.crate] ... " + SUCCESS,
                    "standard output on an empty crate")
        check_equal(err, "\nerror: crate/database [%s] does not contain any tracks !\n" % empty,
                    "standard error on an empty crate")
        check(not os.path.exists(box.serato("Subcrates", "Empty.svl")), "no playlist file for an empty crate")

        deep = box.serato("Subcrates", "Deep.crate")
        code, out, err = run(mirafold, box, ["-r", "-p:" + deep])
        check_equal(code, 0, "exit code on a crate")
        check("all existing solvane cues/loops will be overwritten\n" in out, "mode line of -r")
        check(out.endswith("exporting crate to [Deep.svl] ... done\n" + SUCCESS), "last lines of the crate run")
        data = svl.load(box.serato("Subcrates", "Deep.svl"))
        check_equal(data["playlists"], {"Deep": manifest["playlists"]["Deep"]}, "the crate's playlist")

        # A '\' in the crate's file name separates no playlist path.
        slashed = box.serato("Subcrates", "AC\\DC.crate")
        shutil.copyfile(deep, slashed)
        code, out, err = run(mirafold, box, ["-p:" + slashed])
        check_equal(code, 0, "exit code on a crate with a backslash in its name")
        data = svl.load(box.serato("Subcrates", "AC\\DC.svl"))
        check_equal(data["playlists"], {"AC/DC": manifest["playlists"]["Deep"]}, "the backslash crate's playlist")
        check_audio_unchanged(before, os.path.join(box.home, "Music"))
        check_tmpdir_clean(box)


def case_export_failure(mirafold):
    with Sandbox() as box:
        box.library()
        os.mkdir(box.serato("Mirafold.svl"))
        before = snapshot(os.path.join(box.home, "Music"))
        code, out, err = run(mirafold, box, [])
        check_equal(code, 4, "exit code")
        check(out.endswith("exporting database file to [Mirafold.svl] ... "), "the open export line")
        check(err.endswith("\nerror: error at writing serato/solvane collection [%s]\n"
                           "program aborted ! error [4] occured ! ... " % box.serato("Mirafold.svl")),
              "the export error and the last line")
        check(os.path.isdir(box.serato("Mirafold.svl")) and not os.listdir(box.serato("Mirafold.svl")),
              "the folder in the collection file's place is left as it was")
        check_audio_unchanged(before, os.path.join(box.home, "Music"))
        check_tmpdir_clean(box)


def case_cancel(mirafold):
    with Sandbox() as box:
        listener = CancellingListener()
        try:
            # Enough tracks that the connection is up long before the run ends.
            # The audio bytes are compared; decoding is left to the other cases.
            box.library("--tracks", "60", "--track-kib", "8")
            before = snapshot(os.path.join(box.home, "Music"), decode=False)
            code, out, err = run(mirafold, box, [], port=listener.port)
            check_equal(listener.accepted, 1, "connections to the cancel listener")
            check_equal(code, 3, "exit code")
            check(out.endswith(CANCELLED), "the last line")
            check_equal(err, "", "standard error")
            check(not os.path.exists(box.serato("Mirafold.svl")), "no collection file after a cancel")
            check_audio_unchanged(before, os.path.join(box.home, "Music"), decode=False)
            check_tmpdir_clean(box)
        finally:
            listener.close()


def check_whole_or_untouched(box, manifest, before, after):
    """Each audio file is as it was, or fully written: its audio bytes as
    they were, its tag read by mutagen, and ffmpeg decodes the samples it
    decoded before."""
    titles = {t["path"]: t["title"] for t in manifest["tracks"]}
    written = [path for path, old in before.items() if after[path] != old]
    print("files written: %d" % len(written))
    for path in written:
        old = before[path]
        check(path in titles, path + " changed, and it is no track")
        old_copy = os.path.join(box.root, "before" + os.path.splitext(path)[1])
        with open(old_copy, "wb") as f:
            f.write(old)
        check(audio_part(path) == audio_part(old_copy), path + ": the audio bytes changed")
        check_equal(decoded_md5(path), decoded_md5(old_copy), path + ": the decoded audio")
        check_tags_readable(path, titles[path])


def interrupted_run(mirafold, signal_number):
    with Sandbox() as box:
        # Enough tracks that the run is far from its end when the signal
        # comes; small ones, so that making them is quick.
        manifest = box.library("--tracks", "400", "--track-kib", "8")
        music = os.path.join(box.home, "Music")
        before = file_bytes(music)
        with Running(mirafold, box) as running:
            seen = running.read_until(b"processing track [")
            running.proc.send_signal(signal_number)
            out, err = running.proc.communicate(timeout=120)
        out, err = (seen + out).decode("utf-8"), err.decode("utf-8")
        show(["(%s after the first track's line)" % signal.Signals(signal_number).name], running.proc.returncode,
             out, err)
        check_equal(running.proc.returncode, 3, "exit code")
        check(out.endswith(CANCELLED), "the last line")
        check_equal(err, "", "standard error")
        check(not os.path.exists(box.serato("Mirafold.svl")), "no collection file after an interrupted run")
        after = file_bytes(music)
        check_equal([p for p in after if fnmatch.fnmatch(os.path.basename(p), ".*.mf*")], [],
                    "copies left beside the tracks")
        check_equal(sorted(after), sorted(before), "the files of the library")
        check_whole_or_untouched(box, manifest, before, after)
        check_tmpdir_clean(box)


def case_sigint(mirafold):
    interrupted_run(mirafold, signal.SIGINT)


def case_sigterm(mirafold):
    interrupted_run(mirafold, signal.SIGTERM)


def case_closed_output(mirafold):
    with Sandbox() as box:
        manifest = box.library("--tracks", "100", "--track-kib", "8")
        with Running(mirafold, box) as running:
            # Whatever the program prints after this goes nowhere.
            running.read_until(b"processing track [")
            running.proc.stdout.close()
            err = running.proc.stderr.read().decode("utf-8")
            code = running.proc.wait(timeout=120)
        show(["(standard output closed after the first track's line)"], code, "", err)
        check_equal(code, 0, "exit code")
        check_equal(err, "", "standard error")
        check_collection(box.serato("Mirafold.svl"), manifest)
        check_tmpdir_clean(box)


def case_tmpdir_file(mirafold):
    with Sandbox() as box:
        box.library()
        not_a_folder = os.path.join(box.root, "tmpfile")
        with open(not_a_folder, "w") as f:
            f.write("x")
        code, out, err = run(mirafold, box, [], tmpdir=not_a_folder)
        check_equal(code, 255, "exit code")
        check_equal(out, BANNER + "error during init process ... closing application \n", "standard output")
        check_equal(err, "", "standard error")
        with open(not_a_folder) as f:
            check_equal(f.read(), "x", "the file TMPDIR names")
        check(not os.path.exists(box.serato("Mirafold.svl")), "no collection file")
        check_tmpdir_clean(box)


def case_folder(mirafold):
    with Sandbox() as box:
        folder = os.path.join(box.root, "Crate Digging")
        sub = os.path.join(folder, "sub")
        os.makedirs(sub)
        generator.write_mp3(os.path.join(folder, "a.mp3"), "a", "x", {1: 100}, {})
        generator.write_aiff(os.path.join(folder, "b.aiff"), "b", "x", {}, {2: (10, 20)})
        generator.write_mp4(os.path.join(folder, "c.m4a"), "c", "x", {3: 300}, {})
        with open(os.path.join(folder, "c.flac"), "wb") as f:
            f.write(b"fLaC not really")
        with open(os.path.join(folder, "d.txt"), "w") as f:
            f.write("notes")
        generator.write_mp3(os.path.join(sub, "e.mp3"), "e", "x", {}, {})
        # A link to a folder is not descended: e.mp3 is met once.
        os.symlink(sub, os.path.join(folder, "link"))
        before = snapshot(folder)

        for args, names in ((["-f:Crate Digging"], ["a.mp3", "b.aiff", "c.m4a", "e.mp3"]),
                            (["-i", "-f:Crate Digging"], ["a.mp3", "b.aiff", "c.m4a"])):
            code, out, err = run(mirafold, box, args)
            check_equal(code, 0, "exit code of %s" % args)
            head = BANNER + "done\nstart processing folder [%s/]\n%s\nexisting solvane cues/loops will be merged\n\n" % (
                folder, "iterativ search (no subfolders)" if "-i" in args else "recursive search (include subfolders)")
            check(out.startswith(head), "first lines of %s" % args)
            lines = [line for line in out.splitlines() if line.startswith("processing track [")]
            check_equal(lines, ["processing track [%s] ... done" % n for n in names], "tracks of %s" % args)
            check_equal(err, "", "standard error of %s" % args)
            check(out.endswith(SUCCESS), "last line of %s" % args)
        check_equal(sorted(os.listdir(folder)), ["a.mp3", "b.aiff", "c.flac", "c.m4a", "d.txt", "link", "sub"],
                    "the folder holds what it held")
        check_audio_unchanged(before, folder)
        check_tmpdir_clean(box)


def file_identities(folder):
    """Inode, size and modification time of every file under folder."""
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            st = os.lstat(os.path.join(base, name))
            found[os.path.join(base, name)] = (st.st_ino, st.st_size, st.st_mtime_ns)
    return found


def collection_file_states(svl_path):
    """(FILESIZE, MODIFIED_DATE, MODIFIED_TIME) of every entry of a collection
    file that has a size, by path."""
    from xml.dom import minidom
    states = {}
    for entry in minidom.parse(svl_path).getElementsByTagName("ENTRY"):
        locations, infos = entry.getElementsByTagName("LOCATION"), entry.getElementsByTagName("INFO")
        if locations and infos and infos[0].hasAttribute("FILESIZE"):
            path = svl.location_path(locations[0].getAttribute("DIR")) + locations[0].getAttribute("FILE")
            states[path] = (int(infos[0].getAttribute("FILESIZE")), entry.getAttribute("MODIFIED_DATE"),
                            int(entry.getAttribute("MODIFIED_TIME") or 0))
    return states


def file_state(path):
    """A file as the collection file shows it: size in KiB, date and second
    of the day of its last write (UTC)."""
    st = os.stat(path)
    t = time.gmtime(st.st_mtime)
    return ((st.st_size + 512) // 1024, "%d/%d/%d" % (t.tm_year, t.tm_mon, t.tm_mday),
            t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec)


def collection_text(box):
    """The collection file, without the run's date (a run may pass midnight)."""
    with open(box.serato("Mirafold.svl"), encoding="utf-8") as f:
        return re.sub(r' IMPORT_DATE="[^"]*"', "", f.read())


def case_rerun_writes_nothing(mirafold):
    """A run over files that already carry what it would write leaves every
    audio file as it is: same inode, same modification time, no file added
    or removed beside it. The collection file of the first run gives every
    written track its size as written, so the second run changes nothing in
    it either."""
    with Sandbox() as box:
        manifest = box.library()
        music = os.path.join(box.home, "Music", "Tracks")
        for mode in (["-r"], []):
            imported = [t["path"] for t in manifest["tracks"] if t["imported"]]
            if mode:
                # Files last written earlier today, so their times as read
                # differ from their times as written. (A file of an earlier
                # day is written once more by the second run: the container
                # keeps the file's date as the write found it.)
                now = int(time.time())
                earlier = max(now - now % 86400, now - 3600)
                for path in imported:
                    os.utime(path, (earlier, earlier))
            code, out, err = run(mirafold, box, mode)
            check_equal(code, 0, "exit code of the first %s run" % mode)
            before = file_identities(music)
            if mode:
                written = {path: file_state(path) for path in imported}
                states = collection_file_states(box.serato("Mirafold.svl"))
                check_equal({path: states.get(path) for path in written}, written,
                            "FILESIZE, MODIFIED_DATE and MODIFIED_TIME of the written tracks after the first run")
                collection = collection_text(box)
            code, out, err = run(mirafold, box, mode)
            check_equal(code, 0, "exit code of the second %s run" % mode)
            if mode:
                again = collection_text(box)
                changed = [(a, b) for a, b in zip(collection.splitlines(), again.splitlines()) if a != b]
                check(again == collection, "the second run changed the collection file: %r" % changed[:3])
            if not mode:
                # A merge may move a hotcue once more; after that the files
                # carry what the run writes.
                before = file_identities(music)
                code, out, err = run(mirafold, box, mode)
                check_equal(code, 0, "exit code of the third run")
            check_equal(file_identities(music), before, "the audio files after a run that changes nothing %s" % mode)
        check_tmpdir_clean(box)


def case_special_files(mirafold):
    """Tracks that are a FIFO or a link to a device are refused at once (the
    run finishes); a collection or playlist file that is a link is written
    through only to an earlier collection file."""
    with Sandbox() as box:
        manifest = box.library()
        music = os.path.join(box.home, "Music")
        tracks = box.manifest["tracks"]
        audio = next(t["path"] for t in tracks if t["imported"] and t["path"].endswith(".mp3"))
        folder = os.path.dirname(audio)
        fifo = os.path.join(folder, "fifo.mp3")
        os.mkfifo(fifo)
        specials = [fifo]
        for name, device in (("zero.mp3", "/dev/zero"), ("random.aiff", "/dev/urandom"), ("null.mp3", "/dev/null")):
            specials.append(os.path.join(folder, name))
            os.symlink(device, specials[-1])
        root = generator.mount_point(box.serato())
        with open(box.serato("database V2"), "ab") as f:
            for path in specials:
                ext = os.path.splitext(path)[1].lstrip(".")
                f.write(generator.record("otrk", generator.text("ttyp", ext)
                                         + generator.text("pfil", os.path.relpath(path, root))))
        before = snapshot(music)
        code, out, err = run(mirafold, box, [])
        check_equal(code, 0, "exit code with special files in the database")
        for path in specials:
            check("error: could not process track: [%s]" % path in err, "an error line for " + path)
        check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO is still a FIFO")
        check_equal([os.readlink(p) for p in specials[1:]], ["/dev/zero", "/dev/urandom", "/dev/null"],
                    "the links to devices")
        check(out.endswith("exporting database file to [Mirafold.svl] ... done\n" + SUCCESS), "last lines")
        check_audio_unchanged(before, music)

        # The collection file's name as a link: to an audio file or to the
        # Serato database it is refused, the file it leads to untouched.
        collection = box.serato("Mirafold.svl")
        earlier = box.serato("earlier.svl")
        os.rename(collection, earlier)
        for target in (audio, box.serato("database V2")):
            os.symlink(target, collection)
            with open(target, "rb") as f:
                kept = f.read()
            code, out, err = run(mirafold, box, [])
            check_equal(code, 4, "exit code with the collection file a link to " + target)
            check(err.endswith("\nerror: error at writing serato/solvane collection [%s]\n"
                               "program aborted ! error [4] occured ! ... " % collection),
                  "the export error with a link to " + target)
            with open(target, "rb") as f:
                check(f.read() == kept, target + " is untouched")
            check_equal(os.readlink(collection), target, "the link")
            os.unlink(collection)
        # A link to an earlier collection file is written through.
        os.symlink("earlier.svl", collection)
        code, out, err = run(mirafold, box, [])
        check_equal(code, 0, "exit code with the collection file a link to an earlier one")
        check_equal(os.readlink(collection), "earlier.svl", "the link to the earlier collection file")
        check(svl.load(earlier)["entries"], "the earlier collection file was rewritten")

        # A crate run: the playlist file's name as a link to an audio file.
        playlist = box.serato("Subcrates", "Deep.svl")
        os.symlink(audio, playlist)
        with open(audio, "rb") as f:
            kept = f.read()
        code, out, err = run(mirafold, box, ["-p:" + box.serato("Subcrates", "Deep.crate")])
        check_equal(code, 0, "exit code of a crate run with the playlist file a link")
        check_equal(err, "\nerror: error at export of solvane playlist [%s]\n" % playlist, "the crate run's error")
        with open(audio, "rb") as f:
            check(f.read() == kept, "the audio file behind the playlist link is untouched")
        check_tmpdir_clean(box)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit("usage: cli_test.py MIRAFOLD {%s}" % ",".join(sorted(CASES)))
    try:
        CASES[sys.argv[2]](os.path.abspath(sys.argv[1]))
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
