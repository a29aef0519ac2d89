"""MP4 atoms as the project's generators and tests build and walk them.

An atom is a big-endian u32 size (header included), a four-byte kind and its
payload; size 1 puts a u64 size after the kind, size 0 runs to the end of the
file. parse() reads a file into a tree of Atom objects, strictly: an atom
that is shorter than its header or runs past its parent is an AtomError.
render() writes a tree back; the chunk offsets of 'stco' and 'co64' tables
are kept as (mdat atom, distance into its payload), so they follow their
media wherever the atoms are moved, split or grown.
"""

import struct

# Atoms whose payload is a row of atoms. 'meta' holds four bytes of version
# and flags before its atoms; every item of 'ilst' holds atoms ('data', 'mean',
# 'name'), and so do the program's own container item and its inner atom.
CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"udta", b"edts", b"dinf", b"mvex", b"moof",
              b"traf", b"ilst", b"meta", b"HVSL", b"HVCB"}
FULL_BOX_CONTAINERS = {b"meta"}
CHUNK_OFFSET_TABLES = {b"stco": 4, b"co64": 8}


class AtomError(ValueError):
    pass


class Atom:
    def __init__(self, kind, payload=b"", children=None, prefix=b"", large=False):
        self.kind = kind
        self.payload = payload
        self.children = children
        self.prefix = prefix      # a full box's version and flags, before its atoms
        self.large = large        # the size as size 1 and a u64 after the kind
        self.offset = None        # where the atom starts in the file it was read from or rendered to
        self.header = None        # header bytes in that file
        self.chunks = None        # a chunk offset table's entries: [(mdat atom, distance into its payload)]

    def __repr__(self):
        return "Atom(%r @%s)" % (self.kind, self.offset)

    def size(self):
        header = 16 if self.large else 8
        if self.chunks is not None:
            return header + 8 + len(self.chunks) * CHUNK_OFFSET_TABLES[self.kind]
        if self.children is not None:
            return header + len(self.prefix) + sum(c.size() for c in self.children)
        return header + len(self.payload)

    def find(self, *path):
        """The first descendant along the path of kinds, or None."""
        atom = self
        for kind in path:
            atom = next((c for c in atom.children or [] if c.kind == kind), None)
            if atom is None:
                return None
        return atom

    def walk(self):
        yield self
        for child in self.children or []:
            yield from child.walk()


def parse_atoms(data, start, end, parent=None):
    atoms, pos = [], start
    while pos < end:
        if end - pos < 8:
            raise AtomError("%d stray bytes at %d in %r" % (end - pos, pos, parent))
        size, kind = struct.unpack_from(">I4s", data, pos)
        header = 8
        if size == 1:
            if end - pos < 16:
                raise AtomError("%r at %d: no room for its 64-bit size" % (kind, pos))
            size = struct.unpack_from(">Q", data, pos + 8)[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or size > end - pos:
            raise AtomError("%r at %d: size %d in %d bytes of %r" % (kind, pos, size, end - pos, parent))
        atom = Atom(kind, large=header == 16)
        atom.offset, atom.header = pos, header
        body = pos + header
        if kind in CONTAINERS or parent in (b"ilst",):
            if kind in FULL_BOX_CONTAINERS:
                atom.prefix = bytes(data[body:body + 4])
                body += 4
            atom.children = parse_atoms(data, body, pos + size, kind)
        else:
            atom.payload = bytes(data[body:pos + size])
        atoms.append(atom)
        pos += size
    return atoms


def parse(data):
    """The file's atoms, with each chunk offset table's entries tied to the
    'mdat' that holds them. An entry in no 'mdat' is an AtomError."""
    root = Atom(b"", children=parse_atoms(data, 0, len(data)))
    root.offset, root.header = 0, 0
    mdats = [a for a in root.children if a.kind == b"mdat"]
    for atom in root.walk():
        if atom.kind in CHUNK_OFFSET_TABLES and atom.children is None:
            atom.chunks = [locate(mdats, offset) for offset in chunk_offsets(atom)]
    return root


def chunk_offsets(table):
    width = CHUNK_OFFSET_TABLES[table.kind]
    count = struct.unpack_from(">I", table.payload, 4)[0]
    if 8 + count * width > len(table.payload):
        raise AtomError("%r: %d entries in %d bytes" % (table.kind, count, len(table.payload)))
    return list(struct.unpack_from(">%d%s" % (count, "I" if width == 4 else "Q"), table.payload, 8))


def locate(mdats, offset):
    for mdat in mdats:
        start = mdat.offset + mdat.header
        if start <= offset < mdat.offset + mdat.size():
            return mdat, offset - start
    raise AtomError("chunk offset %d lies in no mdat" % offset)


def place(atoms, offset):
    for atom in atoms:
        atom.offset = offset
        atom.header = 16 if atom.large else 8
        if atom.children is not None:
            place(atom.children, offset + atom.header + len(atom.prefix))
        offset += atom.size()


def emit(atom, out):
    size = atom.size()
    if atom.large:
        out += struct.pack(">I4sQ", 1, atom.kind, size)
    else:
        out += struct.pack(">I4s", size, atom.kind)
    if atom.chunks is not None:
        width = CHUNK_OFFSET_TABLES[atom.kind]
        out += atom.payload[:4] + struct.pack(">I", len(atom.chunks))
        for mdat, distance in atom.chunks:
            out += struct.pack(">I" if width == 4 else ">Q", mdat.offset + mdat.header + distance)
    elif atom.children is not None:
        out += atom.prefix
        for child in atom.children:
            emit(child, out)
    else:
        out += atom.payload


def render(root):
    """The file of the tree: offsets placed first, so every chunk offset
    names where its media now is."""
    place(root.children, 0)
    out = bytearray()
    for atom in root.children:
        emit(atom, out)
    return bytes(out)


def make(kind, payload=b"", children=None):
    return Atom(kind, payload=payload, children=children)


def data_atom(type_code, value):
    """An ilst item's 'data' atom: type, locale 0, value."""
    return make(b"data", struct.pack(">II", type_code, 0) + value)
