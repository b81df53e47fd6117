"""Writes float_text_oracle.txt: random float64 and float32 values (as bit patterns) with the text of
numpy.format_float_positional(x, trim='-'), for the float-to-str cast test of test_core:

    python tests/cpp/core/data/gen_float_text_oracle.py
"""
import pathlib
import random
import struct

import numpy as np


def main():
    rng = random.Random(20261214)
    lines = []
    for i in range(1000):
        if i < 300:
            while True:
                bits = rng.getrandbits(64)
                x = struct.unpack("<d", struct.pack("<Q", bits))[0]
                if np.isfinite(x):
                    break
        else:
            x = rng.uniform(-1, 1) * 10.0 ** rng.randint(-10, 15)
            if i % 7 == 0:
                x = round(x, rng.randint(0, 6))
            bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        lines.append("d %016x %s" % (bits, np.format_float_positional(np.float64(x), trim="-")))
    for i in range(300):
        if i < 100:
            while True:
                bits = rng.getrandbits(32)
                x = np.frombuffer(struct.pack("<I", bits), dtype=np.float32)[0]
                if np.isfinite(x):
                    break
        else:
            x = np.float32(rng.uniform(-1, 1) * 10.0 ** rng.randint(-6, 8))
            bits = struct.unpack("<I", struct.pack("<f", x))[0]
        lines.append("f %08x %s" % (bits, np.format_float_positional(x, trim="-")))
    for x in (0.0, -0.0, 1.0, 0.1, 2.5, 1e20, 1e-7, 5e-324, 1.7976931348623157e308):
        bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        lines.append("d %016x %s" % (bits, np.format_float_positional(np.float64(x), trim="-")))
    out = pathlib.Path(__file__).with_name("float_text_oracle.txt")
    out.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
