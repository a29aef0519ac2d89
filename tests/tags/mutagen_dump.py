#!/usr/bin/python3
"""Prints the ID3v2 tag of an MP3 or AIFF file as mutagen reads it, one frame
a line, for the tag tests to compare with what the program wrote:

    <key>\t<value>

Texts are UTF-8 with their fields joined by "/" and control characters as
\\xNN; binary data is hex. Keys:
"version", the text frame ids, "COMM:<desc>:<lang>", "USLT:<desc>:<lang>",
"POPM:<email>" (rating/count), paired text frames (TIPL, TMCL) as "role:name" pairs, "PRIV:<owner>", "APIC:<desc>" (mime/type/data),
"GEOB:<desc>" (mime/data), "RAW:<id>" for anything else; an MP3's APEv2 items
as "APE:<key>". A file with only an ID3v1 tag shows it as frames, version
"2.1". Exit code 2 when the file has no tag.
"""

import sys

from mutagen import MutagenError, aiff, apev2, id3


def escaped(line):
    """The line with its control characters (but the tab after the key)
    written as \\xNN, so a value with line breaks stays on its line."""
    key, tab, value = line.partition("\t")
    return key + tab + "".join("\\x%02x" % ord(c) if ord(c) < 0x20 else c for c in value)


def main():
    path = sys.argv[1]
    aiff_file = path.lower().endswith((".aif", ".aiff"))
    try:
        tags = aiff.AIFF(path).tags if aiff_file else id3.ID3(path)
    except MutagenError:
        tags = None
    ape = None
    if not aiff_file:
        try:
            ape = apev2.APEv2(path)
        except MutagenError:
            ape = None
    if tags is None and ape is None:
        sys.exit(2)
    out = ["version\t2.%d" % tags.version[1]] if tags is not None else []
    for key, value in sorted(ape.items()) if ape is not None else []:
        out.append("APE:%s\t%s" % (key, value))
    for frame in tags.values() if tags is not None else []:
        fid = frame.FrameID
        if isinstance(frame, id3.COMM):
            out.append("COMM:%s:%s\t%s" % (frame.desc, frame.lang, "/".join(frame.text)))
        elif isinstance(frame, id3.USLT):
            out.append("USLT:%s:%s\t%s" % (frame.desc, frame.lang, frame.text))
        elif isinstance(frame, id3.POPM):
            out.append("POPM:%s\t%d/%d" % (frame.email, frame.rating, getattr(frame, "count", 0)))
        elif isinstance(frame, id3.PRIV):
            out.append("PRIV:%s\t%s" % (frame.owner, frame.data.hex()))
        elif isinstance(frame, id3.APIC):
            out.append("APIC:%s\t%s/%d/%s" % (frame.desc, frame.mime, frame.type, frame.data.hex()))
        elif isinstance(frame, id3.GEOB):
            out.append("GEOB:%s\t%s/%s" % (frame.desc, frame.mime, frame.data.hex()))
        elif isinstance(frame, id3.PairedTextFrame):
            out.append("%s\t%s" % (fid, "/".join(":".join(pair) for pair in frame.people)))
        elif isinstance(frame, id3.TextFrame):
            out.append("%s\t%s" % (fid, "/".join(str(t) for t in frame.text)))
        else:
            out.append("RAW:%s\t%s" % (fid, frame._writeData().hex()))
    sys.stdout.buffer.write(("\n".join(escaped(line) for line in out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()
