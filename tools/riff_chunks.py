"""RIFF and IFF chunks as the project's generators and tests build and walk
them.

A chunk is a four-byte id, a u32 payload size and the payload, followed by
a zero pad byte when the size is odd (the pad counts in the parent's size,
not in the chunk's). The size is little-endian in a RIFF file (WAV) and
big-endian in an IFF file (AIFF); parse() and render() take the order
(RIFF_ORDER, the default, or IFF_ORDER). 'RIFF', 'LIST' and 'FORM' start
their payload with a four-byte type ('WAVE', 'INFO', 'adtl', 'AIFF',
'AIFC'), then hold chunks; the program's container chunk 'HVSL' and its
'HVCB' hold chunks directly.

parse() reads a file into a tree of Chunk objects, strictly: a chunk that is
shorter than its header or runs past its parent is a ChunkError; only the
last chunk of a level may go without its pad byte. With tail=True, bytes
behind the first chunk that are no whole chunk (an ID3v1 tag some taggers
append) end the top level and are kept as the root's tail, as the program
reads them. render() writes a tree back.
"""

import struct

# The byte order of the size fields, as struct writes it.
RIFF_ORDER = "<"
IFF_ORDER = ">"

# Chunks whose payload is a type and a row of chunks, and chunks whose
# payload is a row of chunks.
TYPED_CONTAINERS = {b"RIFF", b"LIST", b"FORM"}
CONTAINERS = {b"HVSL", b"HVCB"}


class ChunkError(ValueError):
    pass


class Chunk:
    def __init__(self, kind, payload=b"", children=None, form=b"", padded=True):
        self.kind = kind
        self.payload = payload
        self.children = children
        self.form = form          # a RIFF's, LIST's or FORM's type, before its chunks
        self.padded = padded      # False: an odd chunk that ends its level without its pad byte
        self.offset = None        # where the chunk starts in the file it was read from or rendered to

    def __repr__(self):
        return "Chunk(%r%s @%s)" % (self.kind, " " + repr(self.form) if self.form else "", self.offset)

    def size(self):
        """The size field: the payload without the pad byte."""
        if self.children is not None:
            return len(self.form) + sum(c.stored() for c in self.children)
        return len(self.payload)

    def stored(self):
        """Header, payload and pad byte as they take room in the parent."""
        size = self.size()
        return 8 + size + (size & 1 if self.padded else 0)

    def find(self, *path):
        """The first descendant along the path of ids; a (id, type) pair
        picks a LIST of that type. None when there is none."""
        chunk = self
        for step in path:
            kind, form = step if isinstance(step, tuple) else (step, None)
            chunk = next((c for c in chunk.children or [] if c.kind == kind and form in (None, c.form)), None)
            if chunk is None:
                return None
        return chunk

    def walk(self):
        yield self
        for child in self.children or []:
            yield from child.walk()


def parse_chunks(data, start, end, parent=None, order=RIFF_ORDER):
    chunks, pos = [], start
    while pos < end:
        if end - pos < 8:
            raise ChunkError("%d stray bytes at %d in %r" % (end - pos, pos, parent))
        kind, size = struct.unpack_from(order + "4sI", data, pos)
        if size > end - pos - 8:
            raise ChunkError("%r at %d: size %d in %d bytes of %r" % (kind, pos, size, end - pos - 8, parent))
        body, stop = pos + 8, pos + 8 + size
        padded = not size & 1 or stop < end
        chunk = Chunk(kind, padded=padded)
        chunk.offset = pos
        if kind in TYPED_CONTAINERS and size >= 4:
            chunk.form = bytes(data[body:body + 4])
            chunk.children = parse_chunks(data, body + 4, stop, kind, order)
        elif kind in CONTAINERS:
            chunk.children = parse_chunks(data, body, stop, kind, order)
        else:
            chunk.payload = bytes(data[body:stop])
        chunks.append(chunk)
        pos = stop + (size & 1 if padded else 0)
    return chunks


def whole_chunks_end(data, order=RIFF_ORDER):
    """Where the top level's whole chunks end: behind the first chunk, at
    the first header whose chunk runs past the file (or fewer bytes than a
    header)."""
    pos = 0
    while len(data) - pos >= 8:
        size = struct.unpack_from(order + "I", data, pos + 4)[0]
        if pos > 0 and size > len(data) - pos - 8:
            break
        pos = min(pos + 8 + size + (size & 1), len(data))
    return pos if pos > 0 else len(data)


def parse(data, tail=False, order=RIFF_ORDER):
    """The file's chunks under a root without header; the bytes after the
    last chunk must be none, or with tail are root.tail."""
    end = whole_chunks_end(data, order) if tail else len(data)
    root = Chunk(b"", children=parse_chunks(data, 0, end, order=order))
    root.offset = 0
    root.tail = bytes(data[end:])
    return root


def emit(chunk, out, order=RIFF_ORDER):
    chunk.offset = len(out)
    out += struct.pack(order + "4sI", chunk.kind, chunk.size())
    if chunk.children is not None:
        out += chunk.form
        for child in chunk.children:
            emit(child, out, order)
    else:
        out += chunk.payload
    if chunk.size() & 1 and chunk.padded:
        out += b"\x00"


def render(root, order=RIFF_ORDER):
    out = bytearray()
    for chunk in root.children:
        emit(chunk, out, order)
    return bytes(out)


def make(kind, payload=b"", children=None, form=b""):
    if isinstance(kind, str):
        kind = kind.encode("ascii")
    return Chunk(kind, payload=payload, children=children, form=form)


def stored_bytes(data, chunk):
    """The chunk's header and payload as the file holds them, pad byte left
    out (a write may add the one a last chunk went without)."""
    return bytes(data[chunk.offset:chunk.offset + 8 + chunk.size()])
