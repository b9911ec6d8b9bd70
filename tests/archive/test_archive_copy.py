"""The archive component through archive_tool: job archives of many shapes copied without pcbj.info, a new
pcbj.info added, and the result read back by zipfile, by unzip -t and byte for byte against the source."""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

import zip_shapes as shapes
from zip_shapes import INFO, TEXT, Raw, noise

TOOL = os.environ["ARCHIVE_TOOL"]
CACHE = os.environ.get("ARCHIVE_CACHE", os.path.join(tempfile.gettempdir(), "archive-test-cache"))
NEW_INFO = b'{"Layers": [{"Index": 0}], "Name": "job", "Converted": true}'
STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
GIB = 1 << 30


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tool(*arguments):
    """Runs archive_tool; returns (status, standard output, standard error)."""
    result = subprocess.run([TOOL, *arguments], capture_output=True)
    return result.returncode, result.stdout, result.stderr


class Case(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="archive-test-")
        self.addCleanup(shutil.rmtree, self.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def copy(self, source, *options):
        """Copies source as the app will; the source must come out unchanged, whatever happened."""
        before = digest(source)
        info = self.path("new.info")
        with open(info, "wb") as f:
            f.write(NEW_INFO)
        target = self.path("out.zip")
        status, out, err = tool("copy", source, target, info, *options)
        self.assertEqual(digest(source), before, "the source archive changed")
        self.assertIn(status, (0, 1), err.decode(errors="replace"))
        failure = None
        if status == 1:
            _, kind, member, error_number, message = out.decode(errors="surrogateescape").rstrip("\n").split("\t")
            failure = (kind, int(member), int(error_number), message)
        return target, failure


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
        yield "zipfile bzip2 and LZMA", lambda: shapes.by_zipfile(p("a.zip"), [
            ("b.txt", TEXT, zipfile.ZIP_BZIP2), ("pcbj.info", INFO, STORED), ("l.txt", TEXT, zipfile.ZIP_LZMA)]), \
            {"unzip": False}
        yield "zipfile data descriptors", lambda: shapes.by_zipfile_streaming(p("a.zip"), mixed), {}
        yield "zipfile data descriptors, ZIP64", lambda: shapes.by_zipfile_streaming(p("a.zip"), mixed, True), {}
        yield "zipfile duplicate names", lambda: shapes.by_zipfile(p("a.zip"), [
            ("a.txt", b"first", STORED), ("pcbj.info", INFO, STORED), ("a.txt", TEXT, DEFLATED),
            ("pcbj.info", b"{}", DEFLATED)]), {"unzip": False}
        yield "Info-ZIP", lambda: shapes.by_infozip(p("a.zip"), work, "-n", ".bin"), {}
        yield "Info-ZIP streamed (data descriptors)", lambda: shapes.by_infozip(p("a.zip"), work, streaming=True), {}
        yield "Info-ZIP bzip2", lambda: shapes.by_infozip(p("a.zip"), work, "-Z", "bzip2"), {}
        yield "Info-ZIP encrypted", lambda: shapes.by_infozip(p("a.zip"), work, "-P", "secret"), \
            {"password": b"secret"}
        yield "libzip with comments and extra fields", lambda: shapes.by_ziptool(p("a.zip"), work), {}
        yield "libzip AES-256", lambda: shapes.by_ziptool(p("a.zip"), work, encrypt=True), \
            {"unzip": False, "zipfile_reads": False}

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
        yield "ZIP64 by size (a member inflating to 4.5 GiB)", lambda: shutil.copyfile(shapes.cached(
            CACHE, "size.zip", lambda q: shapes.by_hand(q, [Raw(b"pcbj.info", INFO), shapes.zeros_member(
                b"zeros.bin", 4608 << 20), Raw(b"after.txt", TEXT)])), p("a.zip")), {"big": True}

    def test_shapes(self):
        for title, build, expect in self.build_shapes():
            with self.subTest(title):
                for name in os.listdir(self.work):
                    path = self.path(name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                build()
                self.check_copy(self.path("a.zip"), **expect)

    def test_new_member_with_a_non_ascii_name(self):
        source = self.path("a.zip")
        shapes.by_zipfile(source, [("a.txt", TEXT, DEFLATED)], b"c")
        name = "ausf\u00fchrung \u4f5c\u696d.info"
        target, failure = self.copy(source, "--name", name)
        self.assertIsNone(failure)
        local, record = shapes.new_member_reference(NEW_INFO, name)
        added = shapes.Layout(target).entries[-1]
        self.assertEqual(added.stored, local)
        self.assertEqual(added.record_without_offset(), record)
        self.assertEqual(struct.unpack_from("<H", record, 8)[0], 0x800)

    def check_copy(self, source, password=None, unzip=True, unzip_status=(0,), big=False, zipfile_reads=True):
        target, failure = self.copy(source)
        self.assertIsNone(failure)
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


def flip(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x55]))


class DamageTest(Case):
    """Damaged archives: the right kind and text, the failing member named, and the source untouched."""

    def base(self):
        path = self.path("a.zip")
        shapes.by_zipfile(path, [("notes.txt", TEXT, DEFLATED), ("image.bin", noise(30000, 4), STORED),
                                 ("random.bin", noise(30000, 5), DEFLATED), ("pcbj.info", INFO, STORED),
                                 ("last.txt", TEXT[:3000], DEFLATED)])
        return path, shapes.Layout(path)

    def data_at(self, layout, index):
        entry = layout.entries[index]
        n, m = struct.unpack_from("<HH", layout.data, entry.header + 26)
        return entry.header + 30 + n + m

    def record_at(self, layout, index, field):
        start = layout.data.rfind(b"PK\x05\x06")
        directory = struct.unpack_from("<I", layout.data, start + 16)[0]
        return directory + sum(len(e.record) for e in layout.entries[:index]) + field

    def cases(self):
        # (title, damage(path, layout), kind, member, message: the text, a pattern where zlib words it, or None)
        yield "a flipped byte in a deflated member's literal run", \
            lambda p, l: flip(p, self.data_at(l, 2) + 15000), "bad_crc", 2, "Bad CRC-32 for file %R"
        yield "a flipped byte in a deflated member's codes", \
            lambda p, l: flip(p, self.data_at(l, 0) + 40), "damaged", 0, \
            re.compile(r"Error -3 while decompressing data: [a-z ]+: %R")
        yield "a wrong CRC in a stored member, header and record alike", lambda p, l: (
            patch(p, l.entries[1].header + 14, b"\0\0\0\0"), patch(p, self.record_at(l, 1, 16), b"\0\0\0\0")), \
            "bad_crc", 1, "Bad CRC-32 for file %R"
        yield "a stored member's data flipped", lambda p, l: flip(p, self.data_at(l, 1) + 100), "bad_crc", 1, None
        yield "a record's CRC differs from its header's", lambda p, l: patch(p, self.record_at(l, 4, 16), b"1234"), \
            "damaged", 4, "CRC-32 in directory and header differ for file %R"
        yield "not a ZIP archive", lambda p, l: shapes.write(p, noise(5000, 6)), "not_a_zip", -1, \
            "File is not a zip file"
        yield "an empty file", lambda p, l: shapes.write(p, b""), "not_a_zip", -1, "File is not a zip file"
        yield "truncated in the middle", lambda p, l: os.truncate(p, len(l.data) // 2), "not_a_zip", -1, None
        yield "truncated inside the end record", lambda p, l: os.truncate(p, len(l.data) - 5), "not_a_zip", -1, None
        yield "a directory past the end of the file", \
            lambda p, l: patch(p, l.data.rfind(b"PK\x05\x06") + 16, struct.pack("<I", len(l.data))), \
            "damaged", -1, "Bad offset for central directory"
        yield "a record pointing outside the file", \
            lambda p, l: patch(p, self.record_at(l, 3, 42), struct.pack("<I", 0x7FFFFFF0)), "damaged", 3, None
        yield "a record pointing at the file's last bytes", \
            lambda p, l: patch(p, self.record_at(l, 3, 42), struct.pack("<I", len(l.data) - 10)), "damaged", 3, \
            "Truncated file header: %R"
        yield "a record pointing inside another member", \
            lambda p, l: patch(p, self.record_at(l, 4, 42), struct.pack("<I", self.data_at(l, 1) + 5000)), \
            "damaged", 4, "Bad magic number for file header: %R"
        yield "a compressed size reaching into the next member", \
            lambda p, l: (patch(p, self.record_at(l, 0, 20), struct.pack("<I", 40000))), \
            "damaged", 0, "Overlapped entries: %R (possible zip bomb)"
        yield "a local name that differs from the record's", \
            lambda p, l: patch(p, l.entries[2].header + 30, b"R"), "damaged", 2, \
            "File name in directory %R and header b'Random.bin' differ."
        yield "a broken directory record", lambda p, l: patch(p, self.record_at(l, 1, 0), b"PK\1\3"), \
            "damaged", -1, "Bad magic number for central directory"

    def test_damage(self):
        for title, damage, kind, member, message in self.cases():
            with self.subTest(title):
                path, layout = self.base()
                damage(path, layout)
                target, failure = self.copy(path)
                self.assertIsNotNone(failure, "a damaged archive was copied")
                self.assertEqual(failure[0], kind, failure)
                if member is not None:
                    self.assertEqual(failure[1], member, failure)
                if isinstance(message, str):
                    self.assertEqual(failure[3], message)
                elif message is not None:
                    self.assertRegex(failure[3], message)
                self.assertEqual(failure[3].count("%R"), 1 if failure[1] >= 0 else 0, failure)

    def test_first_failing_member_in_archive_order(self):
        members = [("m%02d" % i, noise(50000, i), STORED if i % 2 else DEFLATED) for i in range(40)]
        path = self.path("a.zip")
        shapes.by_zipfile(path, members)
        layout = shapes.Layout(path)
        for index in (31, 17, 23):
            flip(path, self.data_at(layout, index) + 20000)
        _, failure = self.copy(path)
        self.assertEqual(failure[:2], ("bad_crc", 17))

    def test_cancelled(self):
        path, _ = self.base()
        _, failure = self.copy(path, "--cancel-after", "2")
        self.assertEqual(failure[0], "cancelled")

    def test_full_disk(self):
        path, _ = self.base()
        info = self.path("new.info")
        with open(info, "wb") as f:
            f.write(NEW_INFO)
        before = digest(path)
        status, out, _ = tool("copy", path, "/dev/full", info)
        self.assertEqual(status, 1)
        self.assertEqual(out.decode().split("\t")[1:4], ["io", "-1", "28"])
        self.assertEqual(digest(path), before)


class ReadTest(Case):
    """Archive::read: the exact name, the last of duplicates, and a limit that holds whatever the headers say."""

    def read(self, path, name, limit=1 << 20):
        status, out, err = tool("read", path, name, str(limit))
        if status == 1:
            return tuple(out.decode().rstrip("\n").split("\t")[1:])
        self.assertEqual(status, 0, err)
        return out

    def test_exact_and_last_name(self):
        path = self.path("a.zip")
        shapes.by_hand(path, [Raw(b"pcbj.info", b"first"), Raw(b"pcbj.info\0.bak", b"nul"),
                              Raw(b"pcbj.info", INFO, method=0), Raw(b"pcbj.info.bak", b"bak")])
        self.assertEqual(self.read(path, "pcbj.info"), INFO)
        self.assertEqual(self.read(path, "pcbj.info", limit=len(INFO))[:1], INFO[:1])
        self.assertEqual(self.read(path, "pcbj.info", limit=len(INFO) - 1)[0], "too_large")

    def test_lying_sizes(self):
        path = self.path("a.zip")
        # Declared 100 bytes, inflates to 1 GiB: refused at the limit, long before the whole is inflated.
        liar = shapes.zeros_member(b"pcbj.info", 1 << 30)
        liar.size = 100
        shapes.by_hand(path, [liar])
        self.assertEqual(self.read(path, "pcbj.info", limit=4 << 20)[0], "too_large")
        # Declared 3.5 GiB, holds a few bytes: no room is made for the claim, and the size is found wrong.
        shapes.by_hand(path, [Raw(b"pcbj.info", INFO, declared_size=3584 << 20)])
        status, out, err = tool("read", path, "pcbj.info", str(4 << 30))
        self.assertEqual(out.decode().split("\t")[1], "damaged")
        self.assertLess(int(err.split()[-1]), 64 << 10, "KiB of peak memory")

    def test_methods_without_a_decoder(self):
        path = self.path("a.zip")
        shapes.by_zipfile(path, [("pcbj.info", INFO, zipfile.ZIP_BZIP2)])
        self.assertEqual(self.read(path, "pcbj.info")[:2], ("unsupported", "0"))


if __name__ == "__main__":
    unittest.main()
