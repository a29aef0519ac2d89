#!/usr/bin/python3
# Pillow's LANCZOS resize of the cover bench_pictures resamples, for
# comparison with BM_ResizeToCoverArtSizes: the same 1000 x 1000 pattern,
# stored as a quality-90 JPEG with 4:2:0 sampling and decoded, then resized
# to the three thumbnail sizes the store makes of a square cover (186 x 125
# fitted is 125 x 125, then 56 x 56 and 75 x 75). Prints the median time of
# the three resizes over several runs.
#
#   /usr/bin/python3 bench/pillow_resize.py   (Debian package python3-pil)
import io
import math
import statistics
import time

from PIL import Image

SIDE = 1000
SIZES = [(125, 125), (56, 56), (75, 75)]
RUNS = 9
PER_RUN = 10


def pattern():
    # Gradients across and down with a slow ripple, as bench_pictures makes it.
    rgb = bytearray(SIDE * SIDE * 3)
    at = 0
    for y in range(SIDE):
        for x in range(SIDE):
            ripple = math.sin((x + 2 * y) * 0.01) * 0.5 + 0.5
            rgb[at] = x * 255 // (SIDE - 1)
            rgb[at + 1] = y * 255 // (SIDE - 1)
            rgb[at + 2] = int(math.floor(ripple * 255.0 + 0.5))
            at += 3
    return Image.frombytes("RGB", (SIDE, SIDE), bytes(rgb))


def main():
    encoded = io.BytesIO()
    pattern().save(encoded, "JPEG", quality=90, subsampling="4:2:0")
    encoded.seek(0)
    cover = Image.open(encoded)
    cover.load()

    def thumbnails():
        for size in SIZES:
            cover.resize(size, Image.LANCZOS)

    thumbnails()
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(PER_RUN):
            thumbnails()
        times.append((time.perf_counter() - start) / PER_RUN * 1000.0)
    print("Pillow %s LANCZOS, three thumbnails of a %dx%d cover: median %.2f ms (min %.2f, max %.2f, %d runs)"
          % (Image.__version__, SIDE, SIDE, statistics.median(times), min(times), max(times), RUNS))


if __name__ == "__main__":
    main()
