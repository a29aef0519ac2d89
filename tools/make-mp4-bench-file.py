#!/usr/bin/python3
"""Makes the MP4 file bench_mp4 copies 200 times: about 4.3 MB, 150 s of
AAC at 256 kbit/s (white noise, so the encoder stays near its rate; 'moov'
before 'mdat'), tagged by mutagen as a tagger does (title, artist, album,
genre, year, track number, BPM, a publisher item, an 800 x 800 JPEG cover of
about 130 KB) with Serato's markers as the last top-level atom.

    /usr/bin/python3 tools/make-mp4-bench-file.py OUT.m4a

Needs ffmpeg, and /usr/bin/python3 with mutagen and Pillow
(tools/install-deps.sh).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mp4_format import write_m4a  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-mp4-bench-file.py OUT.m4a")
    from mutagen import mp4
    items = {
        "\u00a9alb": ["Bench Album"],
        "\u00a9gen": ["House"],
        "\u00a9day": ["2015"],
        "trkn": [(3, 12)],
        "tmpo": [124],
        "----:com.apple.iTunes:publisher": [mp4.MP4FreeForm(b"Bench Records")],
    }
    write_m4a(sys.argv[1], "Bench Track", "Bench Artist", cues={1: 1000, 2: 32000}, loops={1: (64000, 72000)},
              seconds=150, noise=True, bitrate="256k", cover_side=800, cover_seed=1, items=items)
    return 0


if __name__ == "__main__":
    sys.exit(main())
