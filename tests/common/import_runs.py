"""What the Python tests that import a library of audio files share: the
program's database run in a home folder of the test's own, the views of a
file that a run must keep or change, and the import of a format's fixture
set (a folder of files and its fixtures.json, made by a generator in tools/)
with what every file of such a set must show.
"""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from xml.dom import minidom

from tool_scripts import tool

serato = tool("make-serato-library.py")
svl = tool("svl-summary.py")

# The program's failure line for a track it could not import.
FAILED = "error: could not process track: [%s] make sure this track is not opened in another application\n"
# exiftool's groups that describe the file rather than its tags, and its
# composite tags, which it derives (a duration from the file's size).
FILE_GROUPS = ("SourceFile", "ExifTool:", "System:", "File:", "Composite:")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def decoded_md5(path):
    """The md5 of the samples ffmpeg decodes (16-bit little-endian); None
    when ffmpeg decodes nothing."""
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    return hashlib.md5(result.stdout).hexdigest() if result.returncode == 0 and result.stdout else None


def ffprobe_tags(path):
    """The tags ffprobe reads from the file; bytes that are no UTF-8 kept as
    surrogates, so a value is compared byte for byte. None when it cannot
    read the file."""
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        return None
    return json.loads(result.stdout.decode("utf-8", "surrogateescape")).get("format", {}).get("tags", {})


def exiftool_tags(path):
    """The tags exiftool reads (group:name -> value), the file's own
    properties left out; None when it cannot read the file."""
    result = subprocess.run(["exiftool", "-j", "-G1", "-a", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        return None
    found = json.loads(result.stdout.decode("utf-8", "surrogateescape"))[0]
    return {k: v for k, v in found.items() if not k.startswith(FILE_GROUPS)}


def tag_readers(mutagen_tags):
    """What the readers we did not write read from a file, as a function of
    its path: ffprobe's and exiftool's tags, and mutagen_tags(path), the
    format's view through mutagen."""
    return lambda path: {"ffprobe": ffprobe_tags(path), "mutagen": mutagen_tags(path),
                         "exiftool": exiftool_tags(path)}


def identity(path):
    """Inode, modification time and bytes: a file that was not written
    keeps all three."""
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, read(path)


def database_run(mirafold, home, serato_folder, trace, *options):
    """The program's database run on serato_folder with HOME, the config
    folder and TMPDIR in home, the trace in the file trace, and a cancel port
    that refuses connections: (exit code, standard output, standard error)."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               TMPDIR=os.path.join(home, "tmp"), MIRAFOLD_TRACE=trace, MIRAFOLD_TEST_CANCEL_PORT="9")
    os.makedirs(env["TMPDIR"], exist_ok=True)
    result = subprocess.run([mirafold, *options, "-d:" + serato_folder], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=600, check=False)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def traced(trace):
    """The lines of a run's trace file; none when the run wrote none."""
    if not os.path.exists(trace):
        return []
    with open(trace, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def report(failures, files):
    """The end of a test over files: its failures and exit code 1, or how
    many files were as expected."""
    if failures:
        print("\n".join(["FAILED:"] + failures))
        sys.exit(1)
    print("all %d files as expected" % files)


def container_fault(payload):
    """Why the bytes the program stores its container in are not one whole
    container: the root chunk "SOLM" (stored as its id's little-endian
    bytes), a payload size within the bytes (the rest zeros, the room the
    container writer keeps), and the checksum (the byte sum of the payload
    taken with the checksum at 0) that the header's first chunk holds, over
    the payload's size from the count field on. None when they are."""
    if len(payload) < 40 or payload[:4] != b"MLOS" or payload[24:28] != b"SKHC":
        return "the 'data' holds no container: %r" % payload[:40]
    size = struct.unpack_from("<I", payload, 4)[0]
    if 12 + size > len(payload) or payload[12 + size:].strip(b"\x00"):
        return "the container's payload of %d bytes in a 'data' of %d, not followed by zeros alone" % (
            size, len(payload))
    stored = struct.unpack_from("<I", payload, 36)[0]
    total = sum(payload[8:36]) + sum(payload[40:8 + size])
    if stored != total & 0xFFFFFFFF:
        return "the container's checksum %d, its bytes sum to %d" % (stored, total)
    return None


def expected_cues(entry):
    """The cue list an import gives a fixture's track: the cues of the
    container it holds ("container_cues", as the collection file shows
    them), then those of Serato's markers ("cues": slot -> ms, "loops":
    slot -> [start, end])."""
    cues = {int(k): v for k, v in entry.get("cues", {}).items()}
    loops = {int(k): tuple(v) for k, v in entry.get("loops", {}).items()}
    return entry.get("container_cues", []) + serato.expected_cues(cues, loops)


def container_nest_fault(found, where):
    """Why found, the 'HVSL' atoms or chunks of a file's tag, is not one
    'HVSL' holding one 'HVCB' holding one 'data' whose payload is a whole
    container; None when it is. where says where they were looked for."""
    if len(found) != 1:
        return "%d 'HVSL' in %s" % (len(found), where)
    inner = found[0].children
    if [a.kind for a in inner] != [b"HVCB"] or [a.kind for a in inner[0].children] != [b"data"]:
        return "'HVSL' holds %r" % [(a.kind, [c.kind for c in a.children or []]) for a in inner]
    return container_fault(inner[0].children[0].payload)


class Before:
    """A fixture as it was given: its bytes and, for a file the program is
    to write, the samples ffmpeg decodes, the format's walk of its bytes
    (layout) and what a reader we did not write reads (tags)."""

    def __init__(self, entry, walk, reader):
        self.data = read(entry["path"])
        if entry["expect"] == "written":
            self.md5 = decoded_md5(entry["path"])
            self.layout = walk(self.data)
            self.tags = reader(entry["path"])


class Runs:
    """The two runs over the library: their console, the first one's trace
    and collection file, and each file after either run."""

    def __init__(self, mirafold, home, library, entries):
        trace = os.path.join(home, "trace.txt")
        self.codes, self.out, self.err, self.listings = [], [], [], []
        for run in (1, 2):
            code, out, err = database_run(mirafold, home, library.serato, trace if run == 1 else trace + "2")
            print("run %d: exit %d\n%s%s" % (run, code, out, err))
            self.codes.append(code)
            self.out.append(out)
            self.err.append(err)
            self.listings.append(sorted(os.listdir(library.tracks_folder)))
            if run == 1:
                self.first = {e["name"]: identity(e["path"]) for e in entries}
                self.trace = traced(trace)
                self.collection = {e["path"]: e for e in svl.load(
                    os.path.join(library.serato, "Mirafold.svl"))["entries"]}
        self.second = {e["name"]: identity(e["path"]) for e in entries}


def refused_faults(entry, before, runs):
    """A file the program must refuse: byte for byte as it was through both
    runs, the track reported as failed, and a trace line that says why."""
    path, name = entry["path"], entry["name"]
    if runs.first[name][2] != before.data or runs.second[name][2] != before.data:
        yield "a file that must be refused was changed"
    if runs.err[0].count(FAILED % path) != 1:
        yield "the first run does not report the track as failed"
    # The reason is what follows "<format> <read|write> <path>: ".
    reasons = [line.split(" %s: " % path, 1)[1] for line in runs.trace
               if " read %s: " % path in line or " write %s: " % path in line]
    if not any(why in reason for reason in reasons for why in entry["trace"]):
        yield "no trace line says any of %r; traced: %r" % (entry["trace"], reasons)


def run_faults(entry, before, runs):
    """A file the first run wrote: left as it was by the second run, the
    track reported as done, the decoded samples as before."""
    path, name = entry["path"], entry["name"]
    if runs.second[name] != runs.first[name]:
        yield "the second run wrote the file again"
    if "processing track [%s] ... done\n" % name not in runs.out[0] or path in runs.err[0]:
        yield "the first run does not report the track as done"
    if before.md5 is None:
        yield "ffmpeg decodes nothing from the file as it was given"
    elif decoded_md5(path) != before.md5:
        yield "the decoded samples changed"


def collection_faults(entry, runs, title, artist):
    """The collection file shows the track with this title and artist, the
    cue points its container and Serato's markers give, and the other values
    the fixture list gives it ("values"), if any."""
    track = runs.collection.get(entry["path"])
    if track is None:
        yield "not in the collection file"
        return
    shown = (track["title"], track["artist"], track["cues"])
    wanted = (title, artist, expected_cues(entry))
    if shown != wanted:
        yield "the collection file has %r, expected %r" % (shown, wanted)
    if "values" in entry:
        values = collection_values(entry) or {}
        if {k: values.get(k) for k in entry["values"]} != entry["values"]:
            yield "the collection file has %r, expected %r" % (values, entry["values"])


def collection_values(entry):
    """The values of the fixture's track in the collection file the runs
    wrote (in the Serato folder beside the library's tracks folder): the
    attributes of its ALBUM, INFO and TEMPO, by the fixture list's names;
    None when the track is not there."""
    tracks = os.path.dirname(entry["path"])
    document = minidom.parse(os.path.join(os.path.dirname(tracks), "ScratchLIVE", "Mirafold.svl"))
    for track in document.getElementsByTagName("ENTRY"):
        location = track.getElementsByTagName("LOCATION")
        if not location or location[0].getAttribute("FILE") != entry["name"]:
            continue
        values = {}
        for element, names in (("ALBUM", {"TITLE": "album", "TRACK": "track", "OF_TRACKS": "of_tracks"}),
                               ("INFO", {"GENRE": "genre", "COMMENT": "comment", "RELEASE_DATE": "release_date",
                                         "KEY": "key"}),
                               ("TEMPO", {"BPM": "bpm"})):
            for node in track.getElementsByTagName(element):
                values.update({name: node.getAttribute(attribute) for attribute, name in names.items()
                               if node.hasAttribute(attribute)})
        return values
    return None


def import_fixtures(mirafold, fixtures, walk, reader, written_faults):
    """The program's database run, twice, over a library of the fixtures
    (copied from the folder fixtures, listed in its fixtures.json), and the
    test's end: every failure, or how many files were as expected.
    walk(bytes) is the format's walk of a file, raising ValueError (or a
    subclass) when the file does not walk; reader(path) what a reader we
    did not write reads from it; written_faults(entry, before, layout, runs)
    the format's own faults of a file the first run wrote, given its walk.
    No run may leave a file beside the tracks (the rewrite's
    `.NAME.mfXXXXXX`)."""
    with open(os.path.join(fixtures, "fixtures.json"), encoding="utf-8") as f:
        entries = json.load(f)
    failures = []
    with tempfile.TemporaryDirectory(prefix="mf-fixtures-") as home:
        library = serato.Library(home)
        for entry in entries:
            entry["path"] = os.path.join(os.path.realpath(library.tracks_folder), entry["name"])
            shutil.copyfile(os.path.join(fixtures, entry["name"]), entry["path"])
            library.database.append(entry["path"])
        library.write()
        before = {e["name"]: Before(e, walk, reader) for e in entries}
        runs = Runs(mirafold, home, library, entries)

        names = sorted(e["name"] for e in entries)
        for run in (0, 1):
            if runs.codes[run] != 0:
                failures.append("run %d: exit code %d" % (run + 1, runs.codes[run]))
            if runs.listings[run] != names:
                extra = sorted(set(runs.listings[run]) - set(names))
                failures.append("run %d left %r beside the tracks" % (run + 1, extra))
        for entry in entries:
            was = before[entry["name"]]
            if entry["expect"] == "refused":
                faults = list(refused_faults(entry, was, runs))
            elif runs.first[entry["name"]][2] == was.data:
                faults = ["was not written"]
            else:
                faults = list(run_faults(entry, was, runs))
                try:
                    layout = walk(runs.first[entry["name"]][2])
                except ValueError as error:
                    faults.append("the written file does not walk: %s" % error)
                else:
                    faults += written_faults(entry, was, layout, runs)
            failures += ["%s: %s" % (entry["name"], fault) for fault in faults]
    report(failures, len(entries))
