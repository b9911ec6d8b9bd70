"""Builds the benchmark's job archives in a temporary folder and runs archive_bench on them: the rewrite of 5,000
members of 20 KB (half stored, half deflated) against a plain copy, with the check of what was written; the peak
memory of a rewrite whose member inflates to 20 KB and to 3.5 GiB; and how soon a copy stops when it is cancelled
while that member is checked. Reports; never fails on a figure."""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "archive"))
import zip_shapes  # noqa: E402


def layer_data(rng, size):
    # Half noise, half text: deflates to about 60 %, as the layer images do.
    text = b"".join(b"G1 X%d Y%d E%d\n" % (rng.randrange(999), rng.randrange(999), i) for i in range(size // 24))
    return (rng.randbytes(size // 2) + text)[:size]


def build_members(path):
    rng = random.Random(5)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("pcbj.info", b'{"Layers": []}')
        for i in range(5000):
            method = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
            z.writestr("layers/%04d.png" % i, layer_data(rng, 20000), compress_type=method)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--runs", default="11")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="archive-bench-", dir=os.environ.get("TMPDIR", "/var/tmp")) as folder:
        many = os.path.join(folder, "many.zip")
        build_members(many)
        print("5,000 members, %.1f MB" % (os.path.getsize(many) / 1e6), flush=True)
        subprocess.run([arguments.bench, "time", many, folder, arguments.runs], check=True)
        small = os.path.join(folder, "small.zip")
        zip_shapes.by_hand(small, [zip_shapes.Raw(b"pcbj.info", b"{}"),
                                   zip_shapes.Raw(b"layer.bin", layer_data(random.Random(1), 20000))])
        big = os.path.join(folder, "big.zip")
        zip_shapes.by_hand(big, [zip_shapes.Raw(b"pcbj.info", b"{}"), zip_shapes.zeros_member(b"zeros", 3584 << 20)])
        for title, path in (("member of 20 KB:", small), ("member of 3.5 GiB:", big)):
            print(title, end=" ", flush=True)
            subprocess.run([arguments.bench, "memory", path, folder], check=True)
        print("cancel during the check of the 3.5 GiB member:", end=" ", flush=True)
        subprocess.run([arguments.bench, "cancel", big, folder], check=True)


if __name__ == "__main__":
    main()
