"""Job archives for the conversion tests and the conversion benchmark: small
ones that the tests build on the spot, the print job that the benchmark
measures on, and what a test reads back from them.

Run as a script, it writes the benchmark's print job:

    job_archives.py print-job ARCHIVE

in a process of its own, so that building the archive leaves no trace in the
measuring process's memory high-water mark.
"""
import json
import os
import random
import sys
import warnings
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archive"))
import zip_shapes  # noqa: E402

# Decimal fractions that a float parser without exact rounding reads one bit
# off, besides plain ones.
NUMBERS = [0.3, 0.1, 2.675, 1e-07, 123456.789, 0.0001, 99.99, 12.75, 1.7976931348623157e+308,
           2.2250738585072014e-308, 0.30000000000000004, -41.05, 3.141592653589793, 1, 0, -7, 10 ** 15]


def layer(index, **changes):
    entries = {"LayerIndex": index, "LayerStartPosZInUM": 50 * index, "LayerThicknessInUM": 50.0,
               "ExposureTimeInMS": 2.675 + index / 10, "ImageFile": "layers/%05d.png" % index}
    entries.update(changes)
    return {name: value for name, value in entries.items() if value is not None}


def job_description(layers=3, **changes):
    """A job description as a JSON mapping, in document order. A change to
    None leaves the member out."""
    description = {
        "Name": "bracket — Ünïcode 😀",
        "Version": 7,
        "Recipe": {"Resin": "grey", "Temperatures": [30.5, 31.25]},
        "Layers": [layer(i) for i in range(layers)],
        "Numbers": NUMBERS,
        "Exact": True,
        "Nothing": None,
        "Empty": {},
        "Machine": {"Name": "M1", "Offsets": [0.1, 0.2, 0.3]},
    }
    description.update(changes)
    return {name: value for name, value in description.items() if value is not None}


def converted(description):
    """What the conversion makes of `description`."""
    result = json.loads(json.dumps(description))
    del result["Recipe"]
    for entry in result["Layers"]:
        del entry["LayerStartPosZInUM"]
    return result


def description_bytes(description):
    return json.dumps(description, ensure_ascii=False).encode("utf-8")


def member(name, content, compress_type=zipfile.ZIP_DEFLATED, date_time=(2021, 3, 4, 5, 6, 8),
           external_attr=0o644 << 16, comment=b"", extra=b""):
    info = zipfile.ZipInfo(name, date_time)
    info.compress_type = compress_type
    info.external_attr = external_attr
    info.comment = comment
    info.extra = extra
    return info, content


def image(index, size=3000):
    return bytes((index * 7 + i // 13) % 251 for i in range(size))


# The benchmark's print job: one raster slice per layer, the size of a real
# job's (5,000 layers of 160 x 128 8-bit grey, about 100 MB of members).
PRINT_JOB_LAYERS = 5000
SLICE_WIDTH = 160
SLICE_HEIGHT = 128


def slice_image(index, rng):
    """Sharp-edged shapes over a dark background beside a band of sensor
    noise: deflate finds long runs to shorten and noise it cannot, as in real
    slices."""
    half = SLICE_WIDTH // 2
    noise = rng.randbytes(half * SLICE_HEIGHT)
    rows = []
    for y in range(SLICE_HEIGHT):
        start = (y * 3 + index) % 30
        end = start + 20 + index % 30
        shape = bytes(start) + b"\xff" * (end - start) + bytes(half - end)
        rows.append(shape + noise[y * half:(y + 1) * half])
    return b"".join(rows)


def print_job_members(layers=PRINT_JOB_LAYERS):
    """The print job's members, made one at a time: pcbj.info first, then
    one slice per layer (as its ImageFile names it), stored and deflated by
    turns. The same every time, byte for byte."""
    rng = random.Random(layers)
    description = job_description(layers)
    yield member("pcbj.info", description_bytes(description))
    for index, entry in enumerate(description["Layers"]):
        compress_type = zipfile.ZIP_STORED if index % 2 else zipfile.ZIP_DEFLATED
        yield member(entry["ImageFile"], slice_image(index, rng), compress_type)


def standard_members(description=None):
    """A job archive's members: images stored and deflated, a directory
    entry, a member with a comment and an extra field, pcbj.info in the
    middle."""
    description = job_description() if description is None else description
    return [
        member("layers/", b"", zipfile.ZIP_STORED, external_attr=(0o40755 << 16) | 0x10),
        member("layers/00000.png", image(0), zipfile.ZIP_STORED),
        member("pcbj.info", description_bytes(description)),
        member("layers/00001.png", image(1), zipfile.ZIP_DEFLATED, (2019, 12, 31, 23, 59, 58)),
        member("layers/00002.png", image(2), zipfile.ZIP_BZIP2, comment=b"third",
               extra=b"\xfe\xca\x04\x00abcd"),
        member("notes.txt", "Grüße".encode("utf-8"), zipfile.ZIP_LZMA, external_attr=0o600 << 16),
    ]


def write_archive(path, members, comment=b""):
    """`members`: (name or ZipInfo, content) pairs, in order, a list or made
    one at a time; a name written twice is written twice."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are meant
        with zipfile.ZipFile(path, "w") as archive:
            for name, content in members:
                archive.writestr(name, content)
            archive.comment = comment
    return path


def corrupt_member(path, name):
    """Flips a byte of the stored content of `name`, so reading it fails its
    CRC check."""
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo(name)
    assert info.compress_type == zipfile.ZIP_STORED and info.file_size > 0
    with open(path, "rb") as f:
        data = f.read()
    zip_shapes.flip(path, zip_shapes.data_start(data, info.header_offset))


def read_members(path):
    """Every member record of the archive as a dict, with its content."""
    with zipfile.ZipFile(path) as archive:
        return [{"filename": info.filename, "date_time": info.date_time, "compress_type": info.compress_type,
                 "external_attr": info.external_attr, "comment": info.comment, "extra": info.extra,
                 "create_system": info.create_system, "flag_bits": info.flag_bits,
                 "content": archive.read(info)}
                for info in archive.infolist()]


def archive_comment(path):
    with zipfile.ZipFile(path) as archive:
        return archive.comment


def _crc_shifted(crc, length):
    """The CRC-32 of some bytes, carried on over `length` zero bytes after
    them, without reading those (zlib's crc32_combine, with a second part of
    zeros): one zero bit at a time is a linear map of the register, squared
    up to the length."""
    def times(matrix, vector):
        total, row = 0, 0
        while vector:
            if vector & 1:
                total ^= matrix[row]
            vector >>= 1
            row += 1
        return total

    def square(matrix):
        return [times(matrix, column) for column in matrix]

    odd = [0xEDB88320] + [1 << bit for bit in range(31)]
    even = square(odd)
    odd = square(even)
    while length:
        even = square(odd)
        if length & 1:
            crc = times(even, crc)
        length >>= 1
        if not length:
            break
        odd = square(even)
        if length & 1:
            crc = times(odd, crc)
        length >>= 1
    return crc


def crc32_of_zeros(size, piece_crc, piece_size):
    """zlib.crc32(bytes(size)), for a size that is a multiple of piece_size,
    from the CRC-32 of piece_size zeros."""
    crc, done, count, pieces = 0, 0, size // piece_size, (piece_crc, piece_size)
    assert count * piece_size == size
    while count:
        if count & 1:
            crc, done = _crc_shifted(crc, pieces[1]) ^ pieces[0], done + pieces[1]
        pieces = (_crc_shifted(pieces[0], pieces[1]) ^ pieces[0], 2 * pieces[1])
        count >>= 1
    return crc


BZIP2_BLOCK_MAGIC = 0x314159265359
BZIP2_END_MAGIC = 0x177245385090


def bzip2_zeros_member(name, blocks):
    """A bzip2 member (zipfile's method 12) of `blocks` times 45 MB of zero
    bytes in some 36 bytes per block: one block of zeros compressed once and
    repeated, at the bit level, with the stream's combined CRC made anew. Its
    check inflates all of it: about 140 s for 1,000 blocks on this machine's
    decoder, for 36 KB on the disk."""
    import bz2
    piece = bytes(45_000_000)
    once = bz2.compress(piece, 9)
    bits = bin(int.from_bytes(once, "big"))[2:].zfill(8 * len(once))
    end = bits.rindex(bin(BZIP2_END_MAGIC)[2:].zfill(48))
    block = bits[32:end]
    assert block.startswith(bin(BZIP2_BLOCK_MAGIC)[2:].zfill(48))
    block_crc = int(block[48:80], 2)
    combined = 0
    for _ in range(blocks):
        combined = (((combined << 1) | (combined >> 31)) & 0xFFFFFFFF) ^ block_crc
    stream = bits[:32] + block * blocks + bin(BZIP2_END_MAGIC)[2:].zfill(48) + bin(combined)[2:].zfill(32)
    stream += "0" * (-len(stream) % 8)
    data = int(stream, 2).to_bytes(len(stream) // 8, "big")
    size = blocks * len(piece)
    crc = crc32_of_zeros(size, zlib.crc32(piece), len(piece))
    return zip_shapes.Raw(name.encode(), method=zipfile.ZIP_BZIP2, stream=data, crc=crc, size=size)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "print-job":
        sys.exit("usage: job_archives.py print-job ARCHIVE")
    write_archive(sys.argv[2], print_job_members())
