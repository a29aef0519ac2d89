"""What the generators of a format's fixture set share: the list of what an
import must do with each file ("fixtures.json"), its entries, and the check
that every file stays small.
"""

import json
import os
import sys


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def written(about, **extra):
    return dict(expect="written", about=about, **extra)


def refused(about, *trace):
    """trace: words of which the trace's reason for giving up names one."""
    return dict(expect="refused", about=about, trace=list(trace))


def finish(out, entries, limit):
    """Writes fixtures.json into out, stops when a file is not under limit
    bytes, and lists the set."""
    with open(os.path.join(out, "fixtures.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f, indent=1)
        f.write("\n")
    for entry in entries:
        size = os.path.getsize(os.path.join(out, entry["name"]))
        if size >= limit:
            sys.exit("%s is %d bytes, not under %d" % (entry["name"], size, limit))
        print("%-40s %6d bytes  %-8s %s" % (entry["name"], size, entry["expect"], entry["about"]))
