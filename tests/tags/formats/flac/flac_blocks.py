#!/usr/bin/python3
"""What the FLAC tag tests ask of mutagen, a reader and writer we did not
write:

    flac_blocks.py FILE                     the comment's vendor string
                                            (VENDOR\tvalue), its fields
                                            (KEY\tvalue, a line each), every
                                            PICTURE block
                                            (PICTURE\t<hex of its data>) and,
                                            in file order, every block but the
                                            comment and the padding as mutagen
                                            renders it (BLOCK\t<type>:<hex>)
    flac_blocks.py --pictures FILE PIC...   adds a front-cover PICTURE block per
                                            picture file ("-" for one without
                                            data)
"""

import sys

from mutagen import flac


def dump(path):
    f = flac.FLAC(path)
    if f.tags is not None:
        sys.stdout.write("VENDOR\t%s\n" % f.tags.vendor)
    for key, value in (f.tags or []):
        sys.stdout.write("%s\t%s\n" % (key.upper(), value))
    for picture in f.pictures:
        sys.stdout.write("PICTURE\t%s\n" % picture.data.hex())
    for block in f.metadata_blocks:
        if not isinstance(block, (flac.VCFLACDict, flac.Padding)):
            sys.stdout.write("BLOCK\t%d:%s\n" % (block.code, block.write().hex()))
    return 0


def pictures(path, sources):
    f = flac.FLAC(path)
    for source in sources:
        picture = flac.Picture()
        picture.type = 3
        picture.mime = "image/jpeg"
        picture.data = b"" if source == "-" else open(source, "rb").read()
        f.add_picture(picture)
    f.save()
    return 0


def main():
    if sys.argv[1] == "--pictures":
        return pictures(sys.argv[2], sys.argv[3:])
    return dump(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
