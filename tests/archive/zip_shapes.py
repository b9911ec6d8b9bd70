"""Job archives of many shapes, built on the spot by zipfile, Info-ZIP, libzip's ziptool or by hand, and a reader
of their raw records that shares no code with the component, so the tests can compare bytes on their own terms."""

import hashlib
import io
import lzma
import os
import random
import struct
import subprocess
import zipfile
import zlib

INFO = b'{"Layers": [{"Index": 0}], "Name": "job"}'
TEXT = b"".join(b"layer %d: move to x=%d y=%d\n" % (i, i * 7 % 311, i * 13 % 227) for i in range(4000))


def noise(size, seed):
    return random.Random(seed).randbytes(size)


# --- building --------------------------------------------------------------------------------------------------


def by_zipfile(path, members, comment=b"", mode="w"):
    """members: (name, data, compress_type) in order; a ZipFile on a seekable file."""
    with zipfile.ZipFile(path, mode) as z:
        for name, data, method in members:
            z.writestr(name, data, compress_type=method)
        z.comment = comment


class _Unseekable(io.RawIOBase):
    """A file that only writes: zipfile then follows every member with a data descriptor."""

    def __init__(self, out):
        self.out = out

    def writable(self):
        return True

    def write(self, data):
        return self.out.write(data)


def by_zipfile_streaming(path, members, force_zip64=False):
    with open(path, "wb") as out, zipfile.ZipFile(_Unseekable(out), "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2023, 1, 2, 3, 4, 6))
            info.compress_type = method
            with z.open(info, "w", force_zip64=force_zip64) as member:
                member.write(data)


def run(*command, cwd=None, stdout=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=stdout, stderr=subprocess.PIPE)


def job_folder(folder):
    """The files Info-ZIP and ziptool put into their archives."""
    os.makedirs(os.path.join(folder, "layers"), exist_ok=True)
    files = {"notes.txt": TEXT, "image.bin": noise(20000, 1), "pcbj.info": INFO, "layers/0001.txt": TEXT[:5000]}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return list(files)


def by_infozip(path, work, *options, streaming=False):
    folder = os.path.join(work, "files")
    names = job_folder(folder)
    if streaming:
        # Through a pipe: zip cannot seek back to its headers, so data descriptors follow the members.
        zip_process = subprocess.run(["zip", "-q", *options, "-", *names], cwd=folder, check=True,
                                     stdout=subprocess.PIPE)
        with open(path, "wb") as out:
            out.write(zip_process.stdout)
    else:
        run("zip", "-q", *options, os.path.abspath(path), *names, cwd=folder)


def by_ziptool(path, work, encrypt=False):
    """libzip's archive with file and archive comments, a central-only and a local-only extra field, and on request
    an AES-256 member (method 99, which nothing here decodes)."""
    folder = os.path.join(work, "files")
    job_folder(folder)
    encryption = ["set_file_encryption", "2", "AES-256", "secret"] if encrypt else []
    run("ziptool", "-n", path,
        "add_file", "notes.txt", os.path.join(folder, "notes.txt"), "0", "0",
        "add", "pcbj.info", INFO.decode(),
        "add_file", "image.bin", os.path.join(folder, "image.bin"), "0", "0",
        "set_file_comment", "0", "the notes",
        "set_extra", "2", str(0xCAFE), "65535", "c", "central-only extra",
        "set_extra", "2", str(0xBEEF), "65535", "l", "local-only extra",
        *encryption,
        "set_archive_comment", "made by ziptool")


# A hand-built archive for what the usual writers never produce: NUL bytes and code pages in names, ZIP64 offset
# fields on small archives, lying size fields, and members far larger inflated than stored.
class Raw:
    def __init__(self, name, data=b"", method=8, flags=0, zip64_offset=False, declared_size=None, stream=None,
                 crc=None, size=None, compressed_size=None, bare_descriptor=False, local_name=None,
                 local_flags=None):
        """bare_descriptor: CRC and sizes in a data descriptor without its signature, zeros in the local header.
        local_name, local_flags: what the local header holds where it differs from the record."""
        self.name, self.method, self.flags = name, method, flags | (0x8 if bare_descriptor else 0)
        self.local_name = name if local_name is None else local_name
        self.local_flags = self.flags if local_flags is None else local_flags
        self.bare_descriptor = bare_descriptor
        self.zip64_offset = zip64_offset
        if stream is None:
            stream = data if method == 0 else _raw_deflate(data)
            crc, size = zlib.crc32(data), len(data)
        self.stream = stream  # a callable writing the compressed bytes, or the bytes
        self.crc, self.size = crc, size if declared_size is None else declared_size
        self.compressed_size = compressed_size if compressed_size is not None else len(stream)


def _raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def by_hand(path, members, prefix=b"", comment=b"", relative=False):
    """relative: offsets count from the start of the ZIP data, as an archive appended to a stub has them."""
    base = len(prefix) if relative else 0
    with open(path, "wb") as out:
        out.write(prefix)
        records = []
        for m in members:
            offset = out.tell() - base
            big = m.size >= 0xFFFFFFFF or m.compressed_size >= 0xFFFFFFFF
            local_extra = struct.pack("<HHQQ", 1, 16, m.size, m.compressed_size) if big else b""
            sizes32 = (0xFFFFFFFF, 0xFFFFFFFF) if big else (m.compressed_size, m.size)
            local = (0, 0, 0) if m.bare_descriptor else (m.crc, *sizes32)
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if big else 20, m.local_flags, m.method, 0x6000,
                                  0x5A21, *local, len(m.local_name), len(local_extra)) + m.local_name + local_extra)
            if callable(m.stream):
                m.stream(out)
            else:
                out.write(m.stream)
            if m.bare_descriptor:
                out.write(struct.pack("<III", m.crc, m.compressed_size, m.size))
            fields = ([m.size] if m.size >= 0xFFFFFFFF else []) + \
                ([m.compressed_size] if m.compressed_size >= 0xFFFFFFFF else []) + \
                ([offset] if m.zip64_offset else [])
            extra = struct.pack("<HH%dQ" % len(fields), 1, 8 * len(fields), *fields) if fields else b""
            records.append(struct.pack(
                "<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45 if extra else 20, m.flags, m.method, 0x6000, 0x5A21,
                m.crc, 0xFFFFFFFF if m.compressed_size >= 0xFFFFFFFF else m.compressed_size,
                0xFFFFFFFF if m.size >= 0xFFFFFFFF else m.size, len(m.name), len(extra), 0, 0, 1, 0o100644 << 16,
                0xFFFFFFFF if m.zip64_offset else offset) + m.name + extra)
        start = out.tell() - base
        directory = b"".join(records)
        out.write(directory)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(records), len(records), len(directory), start,
                              len(comment)) + comment)


def shared_header(path, records, wrap):
    """One deflated member's local header and data, and `records` directory records that all point at it. With
    `wrap`, each record's ZIP64 compressed size takes its data's end past 2^64 to land on the header itself, so
    that each member seems to end where the next (the same) one starts."""
    name, data = b"a.txt", TEXT
    stream = _raw_deflate(data)
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0x6000, 0x5A21, zlib.crc32(data), len(stream),
                              len(data), len(name), 0) + name + stream)
        start = out.tell()
        compressed = (1 << 64) - (30 + len(name)) if wrap else len(stream)
        extra = struct.pack("<HHQ", 1, 8, compressed) if wrap else b""
        record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45 if wrap else 20, 0, 8, 0x6000, 0x5A21,
                             zlib.crc32(data), 0xFFFFFFFF if wrap else len(stream), len(data), len(name), len(extra),
                             0, 0, 1, 0o100644 << 16, 0) + name + extra
        out.write(record * records)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, records, records, len(record) * records, start, 0))


def lying_comment(path, claimed=0xFFFF):
    """An archive whose end record claims a longer comment than follows it; the comment starts with the bytes that
    follow "PK" in an end record's signature, so a copy writing the true length, 19,280 = "PK", spells one."""
    by_hand(path, [Raw(b"a.txt", TEXT), Raw(b"pcbj.info", INFO, method=0)], comment=b"\x05\x06" + bytes(19278))
    with open(path, "r+b") as f:
        f.seek(-(19280 + 2), os.SEEK_END)
        f.write(struct.pack("<H", claimed))


def lzma_member(name, data, dictionary):
    """An LZMA member in zipfile's framing whose properties ask for `dictionary` bytes; the stream itself is made
    with a small one, which any larger dictionary decodes the same."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20}]
    properties = bytearray(lzma._encode_filter_properties(filters[0]))
    properties[1:5] = struct.pack("<I", dictionary)
    stream = struct.pack("<BBH", 9, 4, len(properties)) + bytes(properties) + \
        lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    return Raw(name, method=14, flags=0x2, stream=stream, crc=zlib.crc32(data), size=len(data))


def zeros_member(name, size):
    """A deflated member of `size` zero bytes that stays small on the disk: a stream of full-flushed pieces, each the
    same bytes after the first, so the archive is written without compressing gigabytes."""
    piece = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    assert again == c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    tail = c.flush()
    count = size >> 20
    assert count << 20 == size
    crc = 0
    for _ in range(count):
        crc = zlib.crc32(piece, crc)

    def write(out):
        out.write(first)
        for _ in range(count - 1):
            out.write(again)
        out.write(tail)

    return Raw(name, method=8, stream=write, crc=crc, size=size,
               compressed_size=len(first) + (count - 1) * len(again) + len(tail))


def cached(cache, name, build):
    """An archive too slow to build on every run, kept in the build folder. Test modules that run at once may build
    the same one: each builds under a name of its own and renames it whole, so none reads another's half."""
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, name)
    if not os.path.exists(path):
        part = "%s.%d.part" % (path, os.getpid())
        try:
            build(part)
            os.replace(part, path)
        finally:
            if os.path.exists(part):
                os.remove(part)
    return path


# --- reading ---------------------------------------------------------------------------------------------------


class Entry:
    def __init__(self, record, offset_at, header):
        self.record, self.offset_at, self.header = record, offset_at, header
        self.name = record[46:46 + struct.unpack_from("<H", record, 28)[0]]

    def record_without_offset(self):
        return self.record[:self.offset_at] + bytes(8 if self.offset_at != 42 else 4) + \
            self.record[self.offset_at + (8 if self.offset_at != 42 else 4):]


class Layout:
    """An archive's records, and each member's stored bytes: from its local header up to the next member in the
    file, or the directory."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        end = data.rfind(b"PK\x05\x06")
        count, size, start, comment_size = struct.unpack_from("<HIIH", data, end + 10)
        self.comment = data[end + 22:end + 22 + comment_size]
        location = end
        if data[end - 20:end - 16] == b"PK\x06\x07":
            location = end - 76
            size, start = struct.unpack_from("<QQ", data, location + 40)
        self.concat = location - size - start
        self.directory = data[start + self.concat:start + self.concat + size]
        self.entries = []
        at = 0
        while at < len(self.directory):
            n, m, k = struct.unpack_from("<HHH", self.directory, at + 28)
            record = self.directory[at:at + 46 + n + m + k]
            offset, offset_at = struct.unpack_from("<I", record, 42)[0], 42
            csize, usize = struct.unpack_from("<II", record, 20)
            extra = record[46 + n:46 + n + m]
            while extra:
                tag, length = struct.unpack_from("<HH", extra)
                if tag == 1:
                    fields = [f for f, v in ((0, usize), (1, csize), (2, offset)) if v == 0xFFFFFFFF]
                    if 2 in fields:
                        offset_at = 46 + n + (m - len(extra)) + 4 + 8 * fields.index(2)
                        offset = struct.unpack_from("<Q", record, offset_at)[0]
                extra = extra[4 + length:]
            self.entries.append(Entry(record, offset_at, offset + self.concat))
            at += len(record)
        starts = sorted(e.header for e in self.entries) + [start + self.concat]
        following = dict(zip(starts, starts[1:]))
        for e in self.entries:
            e.stored = data[e.header:following[e.header]]
        self.prefix = data[:starts[0]]


def data_start(data, header):
    """Where the data of the member whose local header stands at `header` in the archive's bytes `data` begins."""
    name_length, extra_length = struct.unpack_from("<HH", data, header + 26)
    return header + 30 + name_length + extra_length


def new_member_reference(data, name="pcbj.info"):
    """The local header + data and the central record (offset zeroed) that zipfile writes for the new member."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo(name, date_time=(2024, 5, 17, 12, 34, 56)), data)
    raw = out.getvalue()
    start = struct.unpack_from("<I", raw, raw.rfind(b"PK\x05\x06") + 16)[0]
    record = raw[start:raw.rfind(b"PK\x05\x06")]
    return raw[:start], record[:42] + bytes(4) + record[46:]


def digest(path):
    """A SHA-256 of the file's bytes that reads only its data: a hole (a sparse file's gigabytes of nothing) counts
    by where it lies, so a file of 6 GiB that holds a few KB is digested in as many reads."""
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        at = 0
        while at < size:
            try:
                start = os.lseek(f.fileno(), at, os.SEEK_DATA)
            except OSError:  # ENXIO: nothing but a hole up to the end
                start = size
            end = os.lseek(f.fileno(), start, os.SEEK_HOLE) if start < size else size
            sha.update(b"hole %d %d;" % (at, start))
            f.seek(start)
            for left in range(end - start, 0, -(1 << 20)):
                sha.update(f.read(min(left, 1 << 20)))
            at = end
    return sha.hexdigest()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# --- damaging --------------------------------------------------------------------------------------------------


def flip(path, at):
    """Changes the byte at `at` in the file as a bit error on the disk would: within a member's data, reading it
    fails its CRC check, or its decoder's."""
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x55]))


# --- deflate streams by hand ------------------------------------------------------------------------------------


class _Bits:
    """Deflate's bit order: values least significant bit first, Huffman codes most significant bit first."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, count):
        self.value |= value << self.count
        self.count += count

    def code(self, code, length):
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def _canonical(lengths):
    """Deflate's canonical codes for {symbol: length}: shorter first, then by symbol."""
    codes, code, previous = {}, 0, 0
    for symbol, length in sorted(lengths.items(), key=lambda item: (item[1], item[0])):
        code <<= length - previous
        codes[symbol], previous = (code, length), length
        code += 1
    return codes


_CODE_LENGTH_ORDER = (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15)


def _dynamic_block(code_length_code, literals, distances, symbols):
    """One final dynamic block: the three codes as given ({symbol: length}, complete or not), then `symbols`, each
    a literal/length symbol or (length symbol, distance symbol), then the end of block."""
    bits = _Bits()
    bits.put(1, 1)
    bits.put(2, 2)
    literal_count, distance_count = max(literals) + 1, max(distances) + 1
    bits.put(literal_count - 257, 5)
    bits.put(distance_count - 1, 5)
    used = max(_CODE_LENGTH_ORDER.index(s) for s in code_length_code) + 1
    bits.put(used - 4, 4)
    for symbol in _CODE_LENGTH_ORDER[:used]:
        bits.put(code_length_code.get(symbol, 0), 3)
    lengths = [literals.get(s, 0) for s in range(literal_count)] + [distances.get(s, 0) for s in range(distance_count)]
    code_lengths = _canonical(code_length_code)
    at = 0
    while at < len(lengths):
        run = 1
        while lengths[at] == 0 and at + run < len(lengths) and lengths[at + run] == 0 and run < 138:
            run += 1
        if run >= 11:
            bits.code(*code_lengths[18])
            bits.put(run - 11, 7)
        else:
            run = 1
            bits.code(*code_lengths[lengths[at]])
        at += run
    literal_codes, distance_codes = _canonical(literals), _canonical(distances)
    for symbol in list(symbols) + [256]:
        if isinstance(symbol, tuple):
            bits.code(*literal_codes[symbol[0]])
            bits.code(*distance_codes[symbol[1]])
        else:
            bits.code(*literal_codes[symbol])
    return bits.bytes()


# Code-length codes over the lengths 0, 1 and 2 and the zero runs (18): complete, and with one code left over.
_LENGTH_CODES = {0: 2, 1: 2, 2: 2, 18: 2}
_LENGTH_CODES_SHORT = {0: 2, 1: 2, 18: 2}
_A = ord("a")


def incomplete_code_streams():
    """Raw deflate streams, each with one of its dynamic Huffman codes incomplete, that zlib refuses (and zipfile
    with it), and the content a lenient decoder (ISA-L) gives for them: (title, stream, content, zlib's words)."""
    return [
        ("an incomplete literal/length code", _dynamic_block(_LENGTH_CODES, {_A: 2, 256: 2}, {0: 1}, [_A] * 3),
         b"aaa", "invalid literal/lengths set"),
        ("an incomplete distance code",
         _dynamic_block(_LENGTH_CODES, {_A: 1, 256: 2, 257: 2}, {0: 2, 1: 2}, [_A, (257, 0)]),
         b"aaaa", "invalid distances set"),
        ("an incomplete code-length code", _dynamic_block(_LENGTH_CODES_SHORT, {_A: 1, 256: 1}, {0: 1}, [_A] * 2),
         b"aa", "invalid code lengths set"),
    ]


def complete_code_stream():
    """The same shape with every code complete, which zlib inflates: the builder's own check."""
    return _dynamic_block(_LENGTH_CODES, {_A: 1, 256: 2, 257: 2}, {0: 1}, [_A, (257, 0)]), b"aaaa"
