#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/stream.cpp: byte programs of typed reads.

The target reads the first byte as the byte order (1 little, 2 big endian),
then each byte as an operation (op % 8): 0 u8, 1 u16, 2 u32, 3 float,
4 double, 5 and 6 counted UTF-16 text (u32 count, then the units), 7 a u32
relative forward seek. Every seed here is well formed and ends exactly at
the end of its bytes.

    tools/make-stream-seeds.py [OUTPUT_FOLDER]    (default fuzz/seeds/stream)
"""
import os
import struct
import sys

LITTLE, BIG = 1, 2


class Program:
    def __init__(self, order):
        self.order = order
        self.prefix = "<" if order == LITTLE else ">"
        self.out = bytearray([order])

    def op(self, code, fmt, *values):
        self.out.append(code)
        self.out += struct.pack(self.prefix + fmt, *values)
        return self

    def u8(self, v): return self.op(0, "B", v)
    def u16(self, v): return self.op(1, "H", v)
    def u32(self, v): return self.op(2, "I", v)
    def f32(self, v): return self.op(3, "f", v)
    def f64(self, v): return self.op(4, "d", v)

    def text(self, s, code=5):
        units = s.encode("utf-16-le" if self.order == LITTLE else "utf-16-be")
        self.op(code, "I", len(units) // 2)
        self.out += units
        return self

    def skip(self, record):
        self.op(7, "I", len(record))
        self.out += record
        return self


SEEDS = {
    "every-value-little.bin": Program(LITTLE).u8(0x7F).u16(0xBEEF).u32(0xA1B2C3D4).f32(1.5).f64(-2.25)
    .text("Track").text("", code=6).u8(0),
    "every-value-big.bin": Program(BIG).u32(7).text("Caf\u00E9 \u2603", code=6).f64(128.0).f32(-0.5)
    .u16(0x20AC).u8(1),
    "skipped-records.bin": Program(LITTLE).skip(b"\x05unknown").text("after").u32(0)
    .skip(bytes(16)).text("end", code=6),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("fuzz", "seeds", "stream")
    os.makedirs(folder, exist_ok=True)
    for name, program in sorted(SEEDS.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(program.out)


if __name__ == "__main__":
    main()
