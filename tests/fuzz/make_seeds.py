"""Writes the fuzz targets' seed corpora: for archive_fuzz, archives from the tests' own generators
(tests/archive/zip_shapes.py and tests/e2e/job_archives.py), each kept to a few KB so that the fuzzer's mutations
stay cheap (the huge ZIP64 shapes are left out; the ZIP64 records come in through small archives that carry them
anyway); for deflate_fuzz (--deflate), raw deflate streams: zlib's at every level and strategy and window, the
print job's deflated members, and the hand-made streams with incomplete codes.

Usage: /usr/bin/python3.11 tests/fuzz/make_seeds.py [--deflate] FOLDER
"""
import contextlib
import itertools
import os
import shutil
import struct
import sys
import tempfile
import warnings
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "archive"), os.path.join(HERE, "..", "e2e")]

import job_archives as jobs  # noqa: E402
import zip_shapes as shapes  # noqa: E402
from zip_shapes import Raw  # noqa: E402

STORED, DEFLATED, BZIP2, LZMA = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA
INFO = shapes.INFO
TEXT = shapes.TEXT[:600]
STUB = b"#!/bin/sh\necho self-extracting stub\nexit 0\n"


@contextlib.contextmanager
def small_job_folder():
    """The files that Info-ZIP and ziptool pack are sized for the tests; the seeds want them small."""
    text, noise = shapes.TEXT, shapes.noise
    shapes.TEXT, shapes.noise = TEXT, lambda size, seed: noise(min(size, 300), seed)
    try:
        yield
    finally:
        shapes.TEXT, shapes.noise = text, noise


def mixed():
    return [("notes.txt", TEXT, DEFLATED), ("image.bin", shapes.noise(300, 2), STORED), ("pcbj.info", INFO, DEFLATED),
            ("layers/0001.txt", TEXT[:200], DEFLATED), ("empty", b"", STORED)]


def appended_to_stub(path, work, build):
    plain = os.path.join(work, "plain.zip")
    build(plain)
    with open(path, "wb") as out, open(plain, "rb") as zip_data:
        out.write(STUB + zip_data.read())


def stub_adjusted(path, work):
    """Info-ZIP's -A moves the offsets to count from the file's start."""
    appended_to_stub(path, work, lambda q: shapes.by_zipfile(q, mixed()))
    shapes.run("zip", "-q", "-A", path)


def zip64_everywhere(path):
    """Small members whose records keep sizes and offsets in ZIP64 fields, and the ZIP64 end records, which the
    generators write only for archives of gigabytes or of 65,536 members."""
    members = [(b"a.txt", TEXT, 8), (b"pcbj.info", INFO, 0)]
    out, records = b"", b""
    for name, data, method in members:
        stream = data if method == 0 else zlib.compress(data)[2:-4]
        sizes = struct.pack("<QQ", len(data), len(stream))
        local_extra = struct.pack("<HH", 1, 16) + sizes
        records += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x032D, 45, 0, method, 0x6000, 0x5A21,
                               zlib.crc32(data), 0xFFFFFFFF, 0xFFFFFFFF, len(name), 28, 0, 0, 0, 0o100644 << 16,
                               0xFFFFFFFF) + name + struct.pack("<HH", 1, 24) + sizes + struct.pack("<Q", len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0x6000, 0x5A21, zlib.crc32(data),
                           0xFFFFFFFF, 0xFFFFFFFF, len(name), len(local_extra)) + name + local_extra + stream
    start, count = len(out), len(members)
    end64 = len(out) + len(records)
    out += records
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(records), start)
    out += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    shapes.write(path, out)


def shape_seeds(work):
    """(name, build(path)) for the archive shapes the component's tests copy."""
    yield "zipfile-mixed", lambda p: shapes.by_zipfile(p, mixed(), b"job comment")
    yield "zipfile-empty", lambda p: shapes.by_zipfile(p, [])
    yield "zipfile-only-description", lambda p: shapes.by_zipfile(p, [("pcbj.info", INFO, DEFLATED)], b"c")
    yield "zipfile-bzip2-lzma", lambda p: shapes.by_zipfile(p, [
        ("b.txt", TEXT, BZIP2), ("pcbj.info", INFO, STORED), ("l.txt", TEXT, LZMA)])
    yield "zipfile-descriptors", lambda p: shapes.by_zipfile_streaming(p, mixed())
    yield "zipfile-descriptors-zip64", lambda p: shapes.by_zipfile_streaming(p, mixed(), True)
    yield "zipfile-duplicate-names", lambda p: shapes.by_zipfile(p, [
        ("a.txt", b"first", STORED), ("pcbj.info", INFO, STORED), ("a.txt", TEXT, DEFLATED),
        ("pcbj.info", b"{}", DEFLATED)])
    yield "infozip", lambda p: shapes.by_infozip(p, work, "-n", ".bin")
    yield "infozip-streamed", lambda p: shapes.by_infozip(p, work, streaming=True)
    yield "infozip-bzip2", lambda p: shapes.by_infozip(p, work, "-Z", "bzip2")
    yield "infozip-encrypted", lambda p: shapes.by_infozip(p, work, "-P", "secret")
    yield "libzip-comments-extras", lambda p: shapes.by_ziptool(p, work)
    yield "libzip-aes", lambda p: shapes.by_ziptool(p, work, encrypt=True)
    yield "stub-offsets-from-file", lambda p: stub_adjusted(p, work)
    yield "stub-offsets-from-zip-data", lambda p: appended_to_stub(
        p, work, lambda q: shapes.by_zipfile(q, mixed(), b"relative"))
    yield "hand-names", lambda p: shapes.by_hand(p, [
        Raw(b"pcbj.info\0.bak", b"not the description"), Raw("caf\u00e9 \u2592.txt".encode("cp437"), TEXT),
        Raw("\u65e5\u672c\u8a9e.txt".encode("shift_jis"), b"sjis", method=0), Raw(b"pcbj.info", INFO),
        Raw("na\u00efve.txt".encode(), b"utf-8 flagged", flags=0x800)])
    yield "hand-bare-descriptors", lambda p: shapes.by_hand(p, [
        Raw(b"a.txt", TEXT, bare_descriptor=True), Raw(b"pcbj.info", INFO, bare_descriptor=True),
        Raw(b"b.bin", shapes.noise(300, 8), method=0, bare_descriptor=True)])
    yield "hand-zip64-offsets-relative", lambda p: shapes.by_hand(p, [
        Raw(b"a.txt", TEXT, zip64_offset=True), Raw(b"pcbj.info", INFO, method=0, zip64_offset=True),
        Raw(b"b.bin", shapes.noise(300, 3), method=0, zip64_offset=True)], prefix=STUB, comment=b"z", relative=True)
    # A member that inflates to a megabyte from a few hundred bytes, once declared truly and once as 100 bytes.
    yield "hand-zeros", lambda p: shapes.by_hand(p, [Raw(b"pcbj.info", INFO), shapes.zeros_member(b"z.bin", 1 << 20)])
    yield "hand-lying-size", lambda p: shapes.by_hand(p, [lying_zeros(), Raw(b"after.txt", TEXT)])
    yield "hand-declared-larger", lambda p: shapes.by_hand(p, [Raw(b"pcbj.info", INFO, declared_size=1 << 20)])
    yield "zip64-everywhere", zip64_everywhere


def lying_zeros():
    member = shapes.zeros_member(b"pcbj.info", 1 << 20)
    member.size = 100
    return member


def job_seeds():
    """(name, build(path)) for the job archives the conversion tests convert."""
    small = jobs.job_description(layers=1)
    yield "job-standard", lambda p: jobs.write_archive(p, jobs.standard_members(small), b"job comment")
    yield "job-description-twice", lambda p: jobs.write_archive(p, [
        jobs.member("pcbj.info", b"{}"), jobs.member("a.txt", b"a", STORED),
        jobs.member("pcbj.info", jobs.description_bytes(small), STORED)])
    yield "job-no-description", lambda p: jobs.write_archive(p, [jobs.member("a.txt", TEXT)])
    yield "job-bad-crc", lambda p: bad_crc(p, small)


def bad_crc(path, description):
    jobs.write_archive(path, [jobs.member("pcbj.info", jobs.description_bytes(description)),
                              jobs.member("image.png", jobs.image(0, 400), STORED)])
    jobs.corrupt_member(path, "image.png")


def deflate_seeds():
    texts = [("text", TEXT), ("noise", shapes.noise(600, 3)), ("runs", b"ab" * 300 + bytes(200)), ("empty", b"")]
    strategies = [("default", zlib.Z_DEFAULT_STRATEGY), ("filtered", zlib.Z_FILTERED), ("huffman", zlib.Z_HUFFMAN_ONLY),
                  ("rle", zlib.Z_RLE), ("fixed", zlib.Z_FIXED)]
    for (what, data), (strategy_name, strategy) in itertools.product(texts, strategies):
        for level, window in ((0, 15), (1, 9), (6, 15), (9, 12)):
            compressor = zlib.compressobj(level, zlib.DEFLATED, -window, 9, strategy)
            yield "%s-%s-%d-%d" % (what, strategy_name, level, window), compressor.compress(data) + compressor.flush()
    for index, (_, data) in enumerate(itertools.islice(jobs.print_job_members(3), 4)):
        compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
        yield "print-job-%d" % index, compressor.compress(data[:2000]) + compressor.flush()
    yield "complete-codes", shapes.complete_code_stream()[0]
    for index, (_, stream, _, _) in enumerate(shapes.incomplete_code_streams()):
        yield "incomplete-code-%d" % index, stream


def main():
    deflate = sys.argv[1:2] == ["--deflate"]
    if len(sys.argv) != 2 + deflate:
        sys.exit(__doc__)
    folder = sys.argv[-1]
    os.makedirs(folder, exist_ok=True)
    if deflate:
        for name, stream in deflate_seeds():
            shapes.write(os.path.join(folder, name + ".deflate"), stream)
        return
    work = tempfile.mkdtemp(prefix="fuzz-seeds-")
    warnings.simplefilter("ignore")  # duplicate names are meant
    try:
        with small_job_folder():
            for name, build in [*shape_seeds(work), *job_seeds()]:
                build(os.path.join(folder, name + ".zip"))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
