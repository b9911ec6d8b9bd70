"""The archive component through archive_tool: job archives of many shapes copied without pcbj.info, a new
pcbj.info added, and the result read back by zipfile, by unzip -t and byte for byte against the source."""

import collections
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

import zip_shapes as shapes
from zip_shapes import INFO, TEXT, Raw, flip, noise

TOOL = os.environ["ARCHIVE_TOOL"]
NO_THREADS = os.environ.get("NO_THREADS")
CACHE = os.environ.get("ARCHIVE_CACHE", os.path.join(tempfile.gettempdir(), "archive-test-cache"))
NEW_INFO = b'{"Layers": [{"Index": 0}], "Name": "job", "Converted": true}'
STORED, DEFLATED, BZIP2, LZMA = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA
# The methods the tool's build has a decoder for (the build says; a Windows cross-build has no bzip2 or LZMA).
DECODERS = {int(method) for method in os.environ.get("ARCHIVE_DECODERS", "0 8 12 14").split()}
CHECKS_BZIP2_AND_LZMA = {BZIP2, LZMA} <= DECODERS
WITHOUT_DECODERS = "this build has no bzip2 or LZMA decoder"


def decoded(build):
    """Marks a case that needs the bzip2 and LZMA decoders."""
    build.needs_decoders = True
    return build


def skip_without_decoders(case, build):
    if getattr(build, "needs_decoders", False) and not CHECKS_BZIP2_AND_LZMA:
        case.skipTest(WITHOUT_DECODERS)
GIB = 1 << 30
MISMATCH = "The new archive does not match the job archive: "

# A refusal: its kind, errno, the text a user reads, and the member it names (None when it names none).
Failure = collections.namedtuple("Failure", "kind error_number text name")
Copy = collections.namedtuple("Copy", "target failure unchecked stderr")


digest = shapes.digest


def tool(*arguments, env=None):
    """Runs archive_tool; returns (status, standard output, standard error)."""
    result = subprocess.run([TOOL, *arguments], capture_output=True, env=env)
    return result.returncode, result.stdout, result.stderr


def parse_failure(line):
    """The tool's failure line, its text put together as the application does: the text before the name, the name
    as zipfile prints it, the text after it."""
    _, kind, error_number, before, name, utf8, after = line.split("\t")
    if name == "-" or kind == "undecodable_name":
        # An undecodable name's words are Python's decoder's, which show the bytes by position.
        return Failure(kind, int(error_number), before, None)
    decoded = bytes.fromhex(name).decode("utf-8" if utf8 == "1" else "cp437", "surrogateescape")
    return Failure(kind, int(error_number), before + repr(decoded) + after, decoded)


def zipfile_refusal(path):
    """What zipfile says when it reads every member of the archive, or None; zlib's refusal of a member's data
    with the member named as the component names it."""
    info = None
    try:
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                z.read(info)
    except (zipfile.BadZipFile, UnicodeDecodeError) as error:
        return str(error)
    except zlib.error as error:
        return "%s: %r" % (error, info.filename)
    return None


class Case(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="archive-test-")
        self.addCleanup(shutil.rmtree, self.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def copy(self, source, *options, env=None):
        """Copies source as the app will, the check of what was written included; the source must come out
        unchanged, whatever happened. unchecked: {(reason, method): members}."""
        before = digest(source)
        info = self.path("new.info")
        with open(info, "wb") as f:
            f.write(NEW_INFO)
        target = self.path("out.zip")
        status, out, err = tool("copy", source, target, info, *options, env=env)
        self.assertEqual(digest(source), before, "the source archive changed")
        self.assertIn(status, (0, 1), err.decode(errors="replace"))
        failure, unchecked = None, {}
        for line in out.decode(errors="surrogateescape").splitlines():
            if line.startswith("failure\t"):
                failure = parse_failure(line)
            elif line.startswith("unchecked\t"):
                _, reason, method, count = line.split("\t")
                unchecked[(reason, int(method))] = int(count)
        self.assertEqual(status == 1, failure is not None, out)
        return Copy(target, failure, unchecked, err.decode(errors="replace"))


class ShapesTest(Case):
    """Each shape copied: every kept member's stored bytes and record unchanged but for its offset, the new member
    as zipfile writes it, and the result accepted by zipfile and unzip."""

    def build_shapes(self):
        work = self.work
        p = self.path
        mixed = [("notes.txt", TEXT, DEFLATED), ("image.bin", noise(20000, 2), STORED), ("pcbj.info", INFO, DEFLATED),
                 ("layers/0001.txt", TEXT[:7000], DEFLATED), ("empty", b"", STORED)]
        stub = b"#!/bin/sh\necho self-extracting stub\nexit 0\n" + bytes(300)
        yield "zipfile stored and deflated, comment", lambda: shapes.by_zipfile(p("a.zip"), mixed, b"job comment"), {}
        yield "an empty archive", lambda: shapes.by_zipfile(p("a.zip"), []), {"unzip_status": (0, 1)}
        yield "only pcbj.info", lambda: shapes.by_zipfile(p("a.zip"), [("pcbj.info", INFO, DEFLATED)], b"c"), {}
        yield "zipfile bzip2 and LZMA, checked", decoded(lambda: shapes.by_zipfile(p("a.zip"), [
            ("b.txt", TEXT, BZIP2), ("pcbj.info", INFO, STORED), ("l.txt", TEXT, LZMA), ("e.txt", b"", LZMA),
            ("f.txt", b"", BZIP2)])), {"unzip": False}
        yield "zipfile data descriptors", lambda: shapes.by_zipfile_streaming(p("a.zip"), mixed), {}
        yield "zipfile data descriptors, ZIP64", lambda: shapes.by_zipfile_streaming(p("a.zip"), mixed, True), {}
        yield "zipfile duplicate names", lambda: shapes.by_zipfile(p("a.zip"), [
            ("a.txt", b"first", STORED), ("pcbj.info", INFO, STORED), ("a.txt", TEXT, DEFLATED),
            ("pcbj.info", b"{}", DEFLATED)]), {"unzip": False}
        yield "Info-ZIP", lambda: shapes.by_infozip(p("a.zip"), work, "-n", ".bin"), {}
        yield "Info-ZIP streamed (data descriptors)", lambda: shapes.by_infozip(p("a.zip"), work, streaming=True), {}
        yield "Info-ZIP bzip2", decoded(lambda: shapes.by_infozip(p("a.zip"), work, "-Z", "bzip2")), {}
        yield "Info-ZIP encrypted", lambda: shapes.by_infozip(p("a.zip"), work, "-P", "secret"), \
            {"password": b"secret", "unchecked": {("encrypted", 0): 3}}
        yield "libzip with comments and extra fields", lambda: shapes.by_ziptool(p("a.zip"), work), {}
        yield "libzip AES-256", lambda: shapes.by_ziptool(p("a.zip"), work, encrypt=True), \
            {"unzip": False, "zipfile_reads": False, "unchecked": {("encrypted", 0): 1}}
        yield "Deflate64 beside stored and deflated", lambda: shapes.by_hand(p("a.zip"), [
            Raw(b"a.txt", TEXT), Raw(b"d64.bin", method=9, stream=noise(3000, 9), crc=0x1234, size=9000),
            Raw(b"pcbj.info", INFO, method=0), Raw(b"again.d64", method=9, stream=noise(30, 1), crc=1, size=64)]), \
            {"unzip": False, "zipfile_reads": False, "unchecked": {("method", 9): 2}}

        def stub_adjusted():
            shapes.by_infozip(p("plain.zip"), work)
            with open(p("a.zip"), "wb") as out, open(p("plain.zip"), "rb") as zip_data:
                out.write(stub + zip_data.read())
            shapes.run("zip", "-q", "-A", p("a.zip"))
        yield "stub before the ZIP data, offsets from the file's start", stub_adjusted, {}

        def stub_relative():
            shapes.by_zipfile(p("plain.zip"), mixed, b"relative")
            with open(p("a.zip"), "wb") as out, open(p("plain.zip"), "rb") as zip_data:
                out.write(stub + zip_data.read())
        yield "stub before the ZIP data, offsets from the ZIP data's start", stub_relative, {"unzip_status": (0, 1)}

        names = [Raw(b"pcbj.info\0.bak", b"not the description"), Raw("caf\u00e9 \u2592.txt".encode("cp437"), TEXT),
                 Raw("\u65e5\u672c\u8a9e.txt".encode("shift_jis"), b"sjis", method=0), Raw(b"pcbj.info", INFO),
                 Raw("na\u00efve.txt".encode(), b"utf-8 flagged", flags=0x800)]
        yield "names with NUL bytes, code page 437 and Shift-JIS", lambda: shapes.by_hand(p("a.zip"), names), \
            {"unzip": False}
        # zipfile reads each header's name by its own flag: "caf\x82" in code page 437 is "caf\xc3\xa9" in UTF-8.
        yield "one name, code page 437 in the directory, UTF-8 in its local header", lambda: shapes.by_hand(
            p("a.zip"), [Raw(b"caf\x82", TEXT, local_name="caf\u00e9".encode(), local_flags=0x800),
                         Raw(b"pcbj.info", INFO)]), {"unzip": False}
        yield "data descriptors without their signature", lambda: shapes.by_hand(p("a.zip"), [
            Raw(b"a.txt", TEXT, bare_descriptor=True), Raw(b"pcbj.info", INFO, bare_descriptor=True),
            Raw(b"b.bin", noise(5000, 8), method=0, bare_descriptor=True)]), {}
        yield "ZIP64 offset fields, relative offsets", lambda: shapes.by_hand(p("a.zip"), [
            Raw(b"a.txt", TEXT, zip64_offset=True), Raw(b"pcbj.info", INFO, method=0, zip64_offset=True),
            Raw(b"b.bin", noise(5000, 3), method=0, zip64_offset=True)], prefix=stub, comment=b"z", relative=True), \
            {"unzip_status": (0, 1)}
        yield "ZIP64 by count (70,000 members)", lambda: shutil.copyfile(shapes.cached(CACHE, "count.zip", lambda q: (
            shapes.by_zipfile(q, [("m%05d" % i, b"%d" % i, STORED) for i in range(70000)] +
                              [("pcbj.info", INFO, STORED)]))), p("a.zip")), {}
        yield "ZIP64 by size (a member inflating to 4.5 GiB)", lambda: shutil.copyfile(size_archive(), p("a.zip")), \
            {"big": True}

    def test_shapes(self):
        for title, build, expect in self.build_shapes():
            with self.subTest(title):
                skip_without_decoders(self, build)
                for name in os.listdir(self.work):
                    path = self.path(name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                build()
                by_kernel = self.check_copy(self.path("a.zip"), **expect)
                self.check_same_through_the_loop(self.path("a.zip"), by_kernel)

    def test_new_member_with_a_non_ascii_name(self):
        source = self.path("a.zip")
        shapes.by_zipfile(source, [("a.txt", TEXT, DEFLATED)], b"c")
        name = "ausf\u00fchrung \u4f5c\u696d.info"
        target, failure, _, _ = self.copy(source, "--name", name)
        self.assertIsNone(failure)
        local, record = shapes.new_member_reference(NEW_INFO, name)
        added = shapes.Layout(target).entries[-1]
        self.assertEqual(added.stored, local)
        self.assertEqual(added.record_without_offset(), record)
        self.assertEqual(struct.unpack_from("<H", record, 8)[0], 0x800)

    # The kernel's copy and the read/write loop write the same bytes; by_kernel is the digest of check_copy's copy,
    # made with the same command but for the copy method.
    def check_same_through_the_loop(self, source, by_kernel):
        through_loop = self.copy(source, "--copy-method", "loop")
        self.assertIsNone(through_loop.failure)
        self.assertEqual(digest(through_loop.target), by_kernel)

    def check_copy(self, source, password=None, unzip=True, unzip_status=(0,), big=False, zipfile_reads=True,
                   unchecked=None):
        """Returns the digest of the copy."""
        target, failure, counted, _ = self.copy(source)
        self.assertIsNone(failure)
        self.assertEqual(counted, unchecked or {}, "members copied unchecked")
        before, after = shapes.Layout(source), shapes.Layout(target)
        kept = [e for e in before.entries if e.name != b"pcbj.info"]
        self.assertEqual([e.name for e in after.entries], [e.name for e in kept] + [b"pcbj.info"])
        self.assertEqual(after.prefix, before.prefix)
        self.assertEqual(after.concat, before.concat)
        self.assertEqual(after.comment, before.comment)
        for old, new in zip(kept, after.entries):
            self.assertEqual(new.stored, old.stored, old.name)
            self.assertEqual(new.record_without_offset(), old.record_without_offset(), old.name)
        local, record = shapes.new_member_reference(NEW_INFO)
        self.assertEqual(after.entries[-1].stored, local)
        self.assertEqual(after.entries[-1].record_without_offset(), record)
        if zipfile_reads:
            self.check_with_zipfile(source, target, password, big)
        if unzip:
            # For the huge member, unzip reads the ZIP64 structures but tests only the small members.
            command = ["unzip", "-tq"] + (["-P", password.decode()] if password else []) + [target] + \
                (["pcbj.info", "after.txt"] if big else [])
            result = subprocess.run(command, capture_output=True)
            self.assertIn(result.returncode, unzip_status, result.stdout + result.stderr)
        return digest(target)

    def check_with_zipfile(self, source, target, password, big):
        with zipfile.ZipFile(source) as old, zipfile.ZipFile(target) as new:
            new.setpassword(password)
            old.setpassword(password)
            if not big:
                self.assertIsNone(new.testzip())
            olds = [i for i in old.infolist() if i.orig_filename != "pcbj.info"]
            self.assertEqual(len(new.infolist()), len(olds) + 1)
            for a, b in zip(olds[:50], new.infolist()):
                if a.file_size < (64 << 20):
                    self.assertEqual(new.read(b), old.read(a), a.orig_filename)
            self.assertEqual(new.read("pcbj.info"), NEW_INFO)
            self.assertEqual(new.comment, old.comment)


def patch(path, at, data):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data)


def data_at(layout, index):
    return shapes.data_start(layout.data, layout.entries[index].header)


def record_at(layout, index, field):
    start = layout.data.rfind(b"PK\x05\x06")
    directory = struct.unpack_from("<I", layout.data, start + 16)[0]
    return directory + sum(len(e.record) for e in layout.entries[:index]) + field


class DamageTest(Case):
    """Damaged archives: the right kind and text, the failing member named as zipfile prints it, and the source
    untouched."""

    def base(self):
        path = self.path("a.zip")
        shapes.by_zipfile(path, [("notes.txt", TEXT, DEFLATED), ("image.bin", noise(30000, 4), STORED),
                                 ("random.bin", noise(30000, 5), DEFLATED), ("pcbj.info", INFO, STORED),
                                 ("last.txt", TEXT[:3000], DEFLATED)])
        return path, shapes.Layout(path)

    def cases(self):
        # (title, damage(path, layout), kind, text: exact, a pattern where zlib words it, or None)
        yield "a flipped byte in a deflated member's literal run", \
            lambda p, l: flip(p, data_at(l, 2) + 15000), "bad_crc", "Bad CRC-32 for file 'random.bin'"
        yield "a flipped byte in a deflated member's codes", \
            lambda p, l: flip(p, data_at(l, 0) + 40), "damaged", \
            re.compile(r"Error -3 while decompressing data: [a-z ]+: 'notes.txt'")
        yield "a wrong CRC in a stored member, header and record alike", lambda p, l: (
            patch(p, l.entries[1].header + 14, b"\0\0\0\0"), patch(p, record_at(l, 1, 16), b"\0\0\0\0")), \
            "bad_crc", "Bad CRC-32 for file 'image.bin'"
        yield "a stored member's data flipped", lambda p, l: flip(p, data_at(l, 1) + 100), "bad_crc", None
        yield "a record's CRC differs from its header's", lambda p, l: patch(p, record_at(l, 4, 16), b"1234"), \
            "damaged", "CRC-32 in directory and header differ for file 'last.txt'"
        yield "not a ZIP archive", lambda p, l: shapes.write(p, noise(5000, 6)), "not_a_zip", "File is not a zip file"
        yield "an empty file", lambda p, l: shapes.write(p, b""), "not_a_zip", "File is not a zip file"
        yield "truncated in the middle", lambda p, l: os.truncate(p, len(l.data) // 2), "not_a_zip", None
        yield "truncated inside the end record", lambda p, l: os.truncate(p, len(l.data) - 5), "not_a_zip", None
        yield "a directory past the end of the file", \
            lambda p, l: patch(p, l.data.rfind(b"PK\x05\x06") + 16, struct.pack("<I", len(l.data))), \
            "damaged", "Bad offset for central directory"
        yield "a record pointing outside the file", \
            lambda p, l: patch(p, record_at(l, 3, 42), struct.pack("<I", 0x7FFFFFF0)), "damaged", \
            "Bad offset for file header: 'pcbj.info'"
        yield "a record pointing at the file's last bytes", \
            lambda p, l: patch(p, record_at(l, 3, 42), struct.pack("<I", len(l.data) - 10)), "damaged", \
            "Truncated file header: 'pcbj.info'"
        yield "a record pointing inside another member", \
            lambda p, l: patch(p, record_at(l, 4, 42), struct.pack("<I", data_at(l, 1) + 5000)), \
            "damaged", "Bad magic number for file header: 'last.txt'"
        yield "a compressed size reaching into the next member", \
            lambda p, l: (patch(p, record_at(l, 0, 20), struct.pack("<I", 40000))), \
            "damaged", "Overlapped entries: 'notes.txt' (possible zip bomb)"
        yield "a local name that differs from the record's", \
            lambda p, l: patch(p, l.entries[2].header + 30, b"R"), "damaged", \
            "File name in directory 'random.bin' and header b'Random.bin' differ."
        yield "a broken directory record", lambda p, l: patch(p, record_at(l, 1, 0), b"PK\1\3"), \
            "damaged", "Bad magic number for central directory"
        yield "an archive comment shorter than its end record says", \
            lambda p, l: patch(p, len(l.data) - 2, struct.pack("<H", 10)), "damaged", "Truncated archive comment"

    def test_damage(self):
        for title, damage, kind, text in self.cases():
            with self.subTest(title):
                path, layout = self.base()
                damage(path, layout)
                failure = self.copy(path).failure
                self.assertIsNotNone(failure, "a damaged archive was copied")
                self.assertEqual(failure.kind, kind, failure)
                if isinstance(text, str):
                    self.assertEqual(failure.text, text)
                elif text is not None:
                    self.assertRegex(failure.text, text)

    def test_first_failing_member_in_archive_order(self):
        path = self.path("a.zip")
        forty_members(path)
        _, failure, _, _ = self.copy(path)
        self.assertEqual(failure[:1] + failure[2:], ("bad_crc", "Bad CRC-32 for file 'm17'", "m17"))

    def test_progress_counts_the_checks_as_well_as_the_copy(self):
        """Both halves of the work count, the copy's bytes and the checks': the whole is twice the members' stored
        bytes, and it is reached only by the last report, once the checks too are done."""
        path, _ = self.base()
        with open(path, "rb") as f:
            data = f.read()
        members_end = struct.unpack_from("<I", data, data.rfind(b"PK\x05\x06") + 16)[0]
        info = self.path("new.info")
        with open(info, "wb") as f:
            f.write(NEW_INFO)
        status, out, err = tool("copy", path, self.path("out.zip"), info, "--progress", "1")
        self.assertEqual(status, 0, err)
        reports = [tuple(map(int, line.split("\t")[1:])) for line in out.decode().splitlines()
                   if line.startswith("progress\t")]
        self.assertTrue(reports)
        self.assertEqual({total for _, total in reports}, {2 * members_end})
        done = [done for done, _ in reports]
        self.assertEqual(done, sorted(done), "the progress went back")
        self.assertEqual(done[-1], 2 * members_end)
        self.assertTrue(all(d < 2 * members_end for d in done[:-1]), "the whole was reached before the end")

    def test_cancelled(self):
        path, _ = self.base()
        for options in (("--cancel-after", "2"), ("--cancel-check", "1")):
            with self.subTest(options[0]):
                self.assertEqual(self.copy(path, *options).failure.kind, "cancelled")

    def test_cancelled_during_the_check_of_a_large_member(self):
        # The 4.5 GiB member's check is under way when the copy is cancelled; it stops within a buffer (how soon:
        # bench/archive), the copy fails as cancelled.
        self.assertEqual(self.copy(size_archive(), "--cancel-after", "2").failure.kind, "cancelled")

    def test_full_disk(self):
        path, _ = self.base()
        info = self.path("new.info")
        with open(info, "wb") as f:
            f.write(NEW_INFO)
        before = digest(path)
        status, out, _ = tool("copy", path, "/dev/full", info)
        self.assertEqual(status, 1)
        self.assertEqual(parse_failure(out.decode().rstrip("\n"))[:2], ("io", 28))
        self.assertEqual(digest(path), before)


def forty_members(path):
    """40 members, stored and deflated, three of them (17, 23, 31) with a flipped byte."""
    shapes.by_zipfile(path, [("m%02d" % i, noise(50000, i), STORED if i % 2 else DEFLATED) for i in range(40)])
    layout = shapes.Layout(path)
    for index in (31, 17, 23):
        flip(path, data_at(layout, index) + 20000)


def size_archive():
    return shapes.cached(CACHE, "size.zip", lambda q: shapes.by_hand(q, [
        Raw(b"pcbj.info", INFO), shapes.zeros_member(b"zeros.bin", 4608 << 20), Raw(b"after.txt", TEXT)]))


class HostileTest(Case):
    """Archives made to mislead a reader, and members of every method the build checks, damaged: each refused
    before anything is saved, with zipfile's own words where zipfile refuses it too."""

    def methods(self, path):
        shapes.by_zipfile(path, [("notes.txt", TEXT, BZIP2), ("pcbj.info", INFO, STORED), ("layers.txt", TEXT, LZMA)])
        return shapes.Layout(path)

    def cut(self, path, index):
        patch(path, record_at(self.methods(path), index, 20), struct.pack("<I", 200))

    def cases(self):
        # (title, build(path), kind, text: exact or a pattern, whether zipfile refuses it with the same text)
        yield "a ZIP64 compressed size wrapping the data's end past 2^64", lambda p: shapes.by_hand(p, [
            Raw(b"a.txt", TEXT, compressed_size=(1 << 64) - 1), Raw(b"pcbj.info", INFO), Raw(b"b.txt", TEXT)]), \
            "damaged", "Overlapped entries: 'a.txt' (possible zip bomb)", True
        yield "one local header under 400 records, their sizes wrapping to it", \
            lambda p: shapes.shared_header(p, 400, wrap=True), \
            "damaged", "Overlapped entries: 'a.txt' (possible zip bomb)", True
        yield "one local header under two records", lambda p: shapes.shared_header(p, 2, wrap=False), \
            "damaged", "Overlapped entries: 'a.txt' (possible zip bomb)", True
        yield "an end record claiming 65,535 bytes of comment where 19,280 follow", shapes.lying_comment, \
            "damaged", "Truncated archive comment", False
        yield "a bzip2 member with a byte flipped", decoded(lambda p: flip(p, data_at(self.methods(p), 0) + 300)), \
            "damaged", "Invalid data stream: 'notes.txt'", False
        yield "an LZMA member with a byte flipped", decoded(lambda p: flip(p, data_at(self.methods(p), 2) + 300)), \
            ("damaged", "bad_crc"), re.compile(r"(Corrupt input data: |Bad CRC-32 for file )'layers.txt'"), False
        for index, name in ((0, "notes.txt"), (2, "layers.txt")):
            yield "%s cut short in its record" % name, decoded(lambda p, index=index: self.cut(p, index)), "damaged", \
                "Compressed file ended before the end-of-stream marker was reached: %r" % name, False
        yield "the UTF-8 flag set in the directory, clear in the local header", lambda p: shapes.by_hand(p, [
            Raw("na\u00efve.txt".encode(), b"x", flags=0x800, local_flags=0), Raw(b"pcbj.info", INFO)]), \
            "damaged", "File name in directory 'na\u00efve.txt' and header b'na\\xc3\\xafve.txt' differ.", True
        yield "the UTF-8 flag clear in the directory, set in the local header", lambda p: shapes.by_hand(p, [
            Raw("na\u00efve.txt".encode(), b"x", flags=0, local_flags=0x800), Raw(b"pcbj.info", INFO)]), \
            "damaged", "File name in directory 'na\u251c\u00bbve.txt' and header b'na\\xc3\\xafve.txt' differ.", True
        for title, stream, content, _ in shapes.incomplete_code_streams():
            yield "a deflated member with %s, which ISA-L inflates" % title, lambda p, stream=stream, content=content: \
                shapes.by_hand(p, [Raw(b"pcbj.info", INFO), Raw(b"a.txt", stream=stream, crc=zlib.crc32(content),
                                                               size=len(content))]), \
                "damaged", re.compile(r"^Error -3 while decompressing data: invalid [a-z/ ]+ set: 'a.txt'$"), True
        # Python's own decoder words each error, by where the bytes stop being UTF-8.
        for name in (b"notes\xff.txt", b"caf\xc3", b"\xe2\x82x.txt", b"\xed\xa0\x80.txt", b"\xf0\x90\x80",
                     b"\xf4\x90\x80\x80", b"\xc0\xaf", b"\xe0\x80\x80", b"a\xf1\x80\x41", b"ab\xf1\x80\x80"):
            yield "a name flagged UTF-8 that is not: %r" % name, lambda p, name=name: shapes.by_hand(p, [
                Raw(b"pcbj.info", INFO), Raw(name, b"x", flags=0x800)]), "undecodable_name", \
                re.compile("^'utf-8' codec can't decode "), True
        yield "a local header's name flagged UTF-8 that is not", lambda p: shapes.by_hand(p, [
            Raw(b"pcbj.info", INFO), Raw(b"notes\xff.txt", b"x", local_flags=0x800)]), "undecodable_name", \
            "'utf-8' codec can't decode byte 0xff in position 5: invalid start byte", True
        for name in ("%s", "%n%n%n%s.txt", "100%R %d"):
            yield "a member named %r with a bad CRC" % name, lambda p, name=name: shapes.by_hand(p, [
                Raw(name.encode(), TEXT, crc=1, stream=TEXT, method=0, size=len(TEXT)), Raw(b"pcbj.info", INFO)]), \
                "bad_crc", "Bad CRC-32 for file %r" % name, True

    def test_refused(self):
        for title, build, kind, text, like_zipfile in self.cases():
            with self.subTest(title):
                skip_without_decoders(self, build)
                path = self.path("a.zip")
                build(path)
                failure = self.copy(path).failure
                self.assertIsNotNone(failure, "copied")
                self.assertIn(failure.kind, kind if isinstance(kind, tuple) else (kind,), failure)
                if isinstance(text, str):
                    self.assertEqual(failure.text, text)
                else:
                    self.assertRegex(failure.text, text)
                if like_zipfile:
                    self.assertEqual(zipfile_refusal(path), failure.text)


class WrittenCheckTest(Case):
    """The check of what was written, against a writer that went wrong: the copy's bytes changed after they were
    written and before they are checked."""

    def source(self):
        path = self.path("a.zip")
        shapes.by_zipfile(path, [("notes.txt", TEXT, DEFLATED), ("image.bin", noise(30000, 4), STORED),
                                 ("pcbj.info", INFO, STORED), ("last.txt", TEXT[:3000], DEFLATED),
                                 ("long.bin", noise(300000, 5), STORED)], b"job comment")
        return path

    def cases(self):
        # (title, patches(layout of the good copy): [(position, bytes)], text: exact or a pattern)
        yield "a wrong offset in a kept member's record", \
            lambda l: [(record_at(l, 1, 42), struct.pack("<I", l.entries[2].header))], \
            MISMATCH + "File name in directory 'image.bin' and header b'last.txt' differ."
        yield "a wrong offset in the added member's record", \
            lambda l: [(record_at(l, 4, 42), struct.pack("<I", 0))], \
            MISMATCH + "File name in directory 'pcbj.info' and header b'notes.txt' differ."
        yield "a kept member's CRC changed in its record and local header", \
            lambda l: [(record_at(l, 1, 16), b"\1\2\3\4"), (l.entries[1].header + 14, b"\1\2\3\4")], \
            MISMATCH + "the CRC-32 of 'image.bin' differs"
        yield "a kept member's local header dated otherwise", lambda l: [(l.entries[0].header + 10, b"\0\0")], \
            MISMATCH + "the local header of 'notes.txt' differs"
        yield "a kept record's attributes changed", lambda l: [(record_at(l, 2, 38), b"\0\0\0\0")], \
            MISMATCH + "the directory record of 'last.txt' differs"
        yield "a byte of the added member's data", lambda l: [(data_at(l, 4) + 5, b"#")], \
            MISMATCH + "the content of 'pcbj.info' differs"
        yield "a byte of a kept deflated member's data", lambda l: [(data_at(l, 0) + 5, b"#")], \
            MISMATCH + "the content of 'notes.txt' differs"
        yield "a byte of a kept stored member's data", lambda l: [(data_at(l, 1) + 29999, b"#")], \
            MISMATCH + "the content of 'image.bin' differs"
        yield "a byte of a kept member's data past the first buffer read back", \
            lambda l: [(data_at(l, 3) + 299999, b"#")], MISMATCH + "the content of 'long.bin' differs"
        yield "a byte of a kept member's data read back with the members before it", \
            lambda l: [(data_at(l, 2) + 5, b"#")], MISMATCH + "the content of 'last.txt' differs"
        yield "the end record's member count", \
            lambda l: [(l.data.rfind(b"PK\x05\x06") + 8, struct.pack("<HH", 4, 4))], \
            MISMATCH + "its end record counts 4 members, not 5"
        yield "the archive comment", lambda l: [(len(l.data) - 3, b"X")], \
            MISMATCH + "its comment differs from the job archive's"
        # The comment length spelling "PK" before a comment that goes on as an end record's signature would.
        yield "a second end record spelled by the comment length", \
            lambda l: [(len(l.data) - len(l.comment) - 2, b"PK"), (len(l.data) - len(l.comment), b"\5\6")], \
            re.compile("^" + re.escape(MISMATCH))

    def test_caught(self):
        source = self.path("a.zip")
        self.source()
        good = self.copy(source)
        self.assertIsNone(good.failure)
        layout = shapes.Layout(good.target)
        for title, patches, text in self.cases():
            with self.subTest(title):
                options = []
                for at, data in patches(layout):
                    options += ["--patch-written", "%d=%s" % (at, data.hex())]
                failure = self.copy(source, *options).failure
                self.assertIsNotNone(failure, "the changed copy passed the check")
                self.assertEqual(failure.kind, "damaged")
                if isinstance(text, str):
                    self.assertEqual(failure.text, text)
                else:
                    self.assertRegex(failure.text, text)


class BoundedDirectoryTest(Case):
    """A directory larger than its records, in a sparse file: refused at the first bad record, in the memory of a
    piece, not of the size the end record claims (zipfile itself would read all of it first)."""

    def sparse_directory(self, path, records, hole):
        """`records` (a directory's bytes, offsets 0-based), then `hole` bytes of nothing, all claimed as the
        directory by ZIP64 end records."""
        with open(path, "wb") as f:
            f.write(records)
            f.truncate(len(records) + hole)
            f.seek(len(records) + hole)
            size = len(records) + hole
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, size, 0))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, size, 1))
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))

    def test_refused_at_the_first_bad_record(self):
        one_record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0,
                                 0) + b"a.txt"
        cases = [("6 GiB claimed, nothing there", b"", 6 << 30),
                 ("a record, then 3 GiB of nothing", one_record, 3 << 30)]
        for title, records, hole in cases:
            with self.subTest(title):
                path = self.path("a.zip")
                self.sparse_directory(path, records, hole)
                copied = self.copy(path)
                self.assertEqual(copied.failure[:3], ("damaged", 0, "Bad magic number for central directory"))
                self.assertLess(int(copied.stderr.split()[-1]), 64 << 10, "KiB of peak memory")


@unittest.skipUnless(NO_THREADS, "the thread-refusing shim is built by CMake")
class NoThreadsTest(Case):
    """Where no worker thread can be started (pthread_create refused), every member is checked on the copying
    thread."""

    def copy_without_threads(self, path):
        env = dict(os.environ, LD_PRELOAD=NO_THREADS)
        # Under AddressSanitizer the shim comes before its runtime in the list of libraries; that is meant.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        copied = self.copy(path, env=env)
        self.assertIn("no_threads: pthread_create refused", copied.stderr)
        return copied

    def test_damaged_members_found(self):
        path = self.path("a.zip")
        forty_members(path)
        failure = self.copy_without_threads(path).failure
        self.assertEqual(failure[:1] + failure[2:], ("bad_crc", "Bad CRC-32 for file 'm17'", "m17"))

    @unittest.skipUnless(CHECKS_BZIP2_AND_LZMA, WITHOUT_DECODERS)
    def test_sound_archive_copied(self):
        path = self.path("a.zip")
        shapes.by_zipfile(path, [("notes.txt", TEXT, BZIP2), ("pcbj.info", INFO, STORED), ("l.txt", TEXT, LZMA)] +
                          [("m%02d" % i, noise(5000, i), STORED if i % 2 else DEFLATED) for i in range(20)])
        copied = self.copy_without_threads(path)
        self.assertIsNone(copied.failure)
        self.assertIsNone(zipfile.ZipFile(copied.target).testzip())


@unittest.skipUnless(CHECKS_BZIP2_AND_LZMA, WITHOUT_DECODERS)
class LzmaDictionaryTest(Case):
    """An LZMA member's check takes a dictionary no larger than its content needs, and none past 64 MiB: a member
    that needs more is copied unchecked and counted."""

    def test_a_dictionary_larger_than_the_content(self):
        path = self.path("a.zip")
        shapes.by_hand(path, [shapes.lzma_member(b"a.txt", TEXT, 0xFFFFFFFF), Raw(b"pcbj.info", INFO)])
        copied = self.copy(path)
        self.assertEqual((copied.failure, copied.unchecked), (None, {}))

    def test_a_dictionary_past_the_limit(self):
        path = self.path("a.zip")
        shapes.by_hand(path, [shapes.lzma_member(b"a.bin", bytes(65 << 20), 128 << 20), Raw(b"pcbj.info", INFO)])
        copied = self.copy(path)
        self.assertEqual((copied.failure, copied.unchecked), (None, {("dictionary", 14): 1}))


class ReadTest(Case):
    """Archive::read: the exact name, the last of duplicates, a limit that holds whatever the headers say, and every
    method the build decodes."""

    def read(self, path, name, limit=1 << 20):
        status, out, err = tool("read", path, name, str(limit))
        if status == 1:
            return parse_failure(out.decode().rstrip("\n"))
        self.assertEqual(status, 0, err)
        return out

    def test_exact_and_last_name(self):
        path = self.path("a.zip")
        shapes.by_hand(path, [Raw(b"pcbj.info", b"first"), Raw(b"pcbj.info\0.bak", b"nul"),
                              Raw(b"pcbj.info", INFO, method=0), Raw(b"pcbj.info.bak", b"bak")])
        self.assertEqual(self.read(path, "pcbj.info"), INFO)
        self.assertEqual(self.read(path, "pcbj.info", limit=len(INFO))[:1], INFO[:1])
        self.assertEqual(self.read(path, "pcbj.info", limit=len(INFO) - 1).kind, "too_large")

    def test_lying_sizes(self):
        path = self.path("a.zip")
        # Declared 100 bytes, inflates to 1 GiB: refused at the limit, long before the whole is inflated.
        liar = shapes.zeros_member(b"pcbj.info", 1 << 30)
        liar.size = 100
        shapes.by_hand(path, [liar])
        self.assertEqual(self.read(path, "pcbj.info", limit=4 << 20).kind, "too_large")
        # Declared 3.5 GiB, holds a few bytes: no room is made for the claim, and the size is found wrong.
        shapes.by_hand(path, [Raw(b"pcbj.info", INFO, declared_size=3584 << 20)])
        status, out, err = tool("read", path, "pcbj.info", str(4 << 30))
        self.assertEqual(parse_failure(out.decode().rstrip("\n")).kind, "damaged")
        self.assertLess(int(err.split()[-1]), 64 << 10, "KiB of peak memory")

    def test_methods(self):
        path = self.path("a.zip")
        for method in (BZIP2, LZMA):
            with self.subTest(method=method):
                if method not in DECODERS:
                    self.skipTest(WITHOUT_DECODERS)
                shapes.by_zipfile(path, [("pcbj.info", INFO * 50, method)])
                self.assertEqual(self.read(path, "pcbj.info"), INFO * 50)
                self.assertEqual(self.read(path, "pcbj.info", limit=len(INFO)).kind, "too_large")

    def test_members_zipfile_lists_under_a_name(self):
        # (title, members); the count is zipfile's.
        cases = [
            ("one", [Raw(b"pcbj.info", INFO), Raw(b"pcbj.info.bak", INFO)]),
            ("two alike", [Raw(b"pcbj.info", INFO), Raw(b"a.txt", TEXT), Raw(b"pcbj.info", b"{}")]),
            ("one flagged UTF-8, one not", [Raw(b"pcbj.info", INFO, flags=0x800), Raw(b"pcbj.info", b"{}")]),
            ("one cut at a NUL", [Raw(b"pcbj.info\0.bak", INFO), Raw(b"pcbj.info", b"{}")]),
            ("none", [Raw(b"PCBJ.info", INFO)]),
        ]
        path = self.path("a.zip")
        for title, members in cases:
            with self.subTest(title):
                shapes.by_hand(path, members)
                with zipfile.ZipFile(path) as z:
                    listed = sum(info.filename == "pcbj.info" for info in z.infolist())
                status, out, err = tool("count", path, "pcbj.info")
                self.assertEqual(status, 0, err)
                self.assertEqual(int(out), listed)
        # A code page 437 name and its UTF-8 spelling are one name to zipfile.
        shapes.by_hand(path, [Raw("\u00e9t\u00e9.info".encode("cp437"), INFO),
                              Raw("\u00e9t\u00e9.info".encode(), INFO, flags=0x800)])
        self.assertEqual(tool("count", path, "\u00e9t\u00e9.info")[1], b"2\n")

    def test_what_zipfile_cannot_read(self):
        # (title, the member, the exception zipfile raises, the failure's kind); the words are zipfile's.
        stream = dict(stream=b"opaque bytes", crc=0, size=12)
        cases = [
            ("Deflate64", Raw(b"pcbj.info", method=9, **stream), NotImplementedError, "unsupported"),
            ("AES without the encryption flag", Raw(b"pcbj.info", method=99, **stream), NotImplementedError,
             "unsupported"),
            ("encrypted, stored", Raw(b"pcbj.info", method=0, flags=0x1, **stream), RuntimeError, "encrypted"),
            ("encrypted, an unknown method", Raw(b"pcbj.info", method=77, flags=0x1, **stream), RuntimeError,
             "encrypted"),
            ("AES", Raw(b"pcbj.info", method=99, flags=0x1, **stream), RuntimeError, "encrypted"),
            ("strong encryption", Raw(b"pcbj.info", method=8, flags=0x41, **stream), NotImplementedError,
             "unsupported"),
            ("compressed patched data", Raw(b"pcbj.info", method=8, flags=0x21, **stream), NotImplementedError,
             "unsupported"),
        ]
        path = self.path("a.zip")
        for title, member, raised, kind in cases:
            with self.subTest(title):
                shapes.by_hand(path, [member])
                with zipfile.ZipFile(path) as z, self.assertRaises(raised) as caught:
                    z.read("pcbj.info")
                self.assertEqual(self.read(path, "pcbj.info")[:3], (kind, 0, str(caught.exception)))


if __name__ == "__main__":
    unittest.main()
