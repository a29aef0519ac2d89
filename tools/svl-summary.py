#!/usr/bin/python3
"""Reads a collection file (SVL) with Python's XML parser and says what it
holds: tracks with their cue points and loops, and the playlist tree.

    /usr/bin/python3 tools/svl-summary.py FILE.svl

load(path) gives the same as data, for the command-line tests:
  {"entries": [{"path", "title", "artist", "cues": [{"name", "type", "start",
                "len", "hotcue"}]}],   in file order
   "playlists": {tree path ("House_\\Peak"): [track paths]},
   "folders": [tree paths of folders]}
"""

import sys
from xml.dom import minidom

CUE_TYPES = {0: "cue", 1: "fade-in", 2: "fade-out", 5: "loop"}


def location_path(encoded):
    """A collection-file location ("/:home/:me/:" + "a.mp3") as a native path."""
    return encoded.replace("/:", "/")


def children(node, name):
    return [c for c in node.childNodes if c.nodeType == c.ELEMENT_NODE and c.tagName == name]


def load(path):
    document = minidom.parse(path)
    svl = document.documentElement
    entries = []
    for collection in children(svl, "COLLECTION"):
        for entry in children(collection, "ENTRY"):
            location = children(entry, "LOCATION")[0]
            cues = [{"name": c.getAttribute("NAME"), "type": int(c.getAttribute("TYPE")),
                     "start": float(c.getAttribute("START")), "len": float(c.getAttribute("LEN")),
                     "hotcue": int(c.getAttribute("HOTCUE"))}
                    for c in children(entry, "CUE_V2")]
            entries.append({"path": location_path(location.getAttribute("DIR")) + location.getAttribute("FILE"),
                            "title": entry.getAttribute("TITLE"), "artist": entry.getAttribute("ARTIST"),
                            "cues": cues})
    playlists, folders = {}, []

    def walk(node, prefix):
        name = node.getAttribute("NAME")
        here = prefix + name
        if node.getAttribute("TYPE") == "PLAYLIST":
            playlist = children(node, "PLAYLIST")[0]
            playlists[here] = [location_path(key.getAttribute("KEY"))
                               for entry in children(playlist, "ENTRY")
                               for key in children(entry, "PRIMARYKEY")]
            return
        if prefix is not None and name != "$ROOT":
            folders.append(here)
        inner = "" if name == "$ROOT" else here + "\\"
        for sub in children(node, "SUBNODES"):
            for child in children(sub, "NODE"):
                walk(child, inner)

    for tree in children(svl, "PLAYLISTS"):
        for root in children(tree, "NODE"):
            walk(root, "")
    return {"entries": entries, "playlists": playlists, "folders": folders}


def describe(cue):
    kind = CUE_TYPES.get(cue["type"], "type %d" % cue["type"])
    text = "%s \"%s\" at %g" % (kind, cue["name"], cue["start"])
    if cue["type"] == 5:
        text += " for %g" % cue["len"]
    if cue["hotcue"] >= 0:
        text += " (hotcue %d)" % (cue["hotcue"] + 1)
    return text


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    data = load(sys.argv[1])
    entries = data["entries"]
    cue_count = sum(1 for e in entries for c in e["cues"] if c["type"] != 5)
    loop_count = sum(1 for e in entries for c in e["cues"] if c["type"] == 5)
    print("%d tracks, %d cue points, %d loops, %d playlists"
          % (len(entries), cue_count, loop_count, len(data["playlists"])))
    print("\nTracks:")
    for entry in entries:
        print("  %s" % entry["path"])
        for cue in entry["cues"]:
            print("      " + describe(cue))
    print("\nPlaylists:")
    for name, paths in data["playlists"].items():
        print("  %s (%d track%s)" % (name.replace("\\", " / "), len(paths), "" if len(paths) == 1 else "s"))
        for p in paths:
            print("      " + p.rsplit("/", 1)[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
