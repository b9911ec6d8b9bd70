"""What is saved reads back as the source did, in every reader: one table of
archives that must be converted and read back by zipfile, or refused with the
archive and every file beside it byte for byte as they were, each with the
message or exception the user gets.

A row is (name, build, expected). build(folder) writes the row's job archive
(and anything beside it) into a folder of its own and returns the call's
extras: {"archive": file name} and, where the row needs one, "fail", what
failing_calls.c is armed with while the call runs. expected is SAVED (the
archive converted) or ("raised", exception type, text)."""
import json
import os
import struct
import unittest
import zipfile
import zlib

import job_archives as jobs
import zip_shapes as shapes  # from tests/archive, which job_archives puts on the path
from harness import ProgramInstall, driver, failing_calls_environment

SAVED = "the data saved succesfully"
MISMATCH = "The new archive does not match the job archive: "
NEIGHBOUR = b"a file beside the job archive, never touched\n"

DESCRIPTION = jobs.description_bytes(jobs.job_description())


def members_before_description():
    """The standard members with pcbj.info moved to the end, so that the copy
    puts every other member where it stands in the job archive."""
    members = jobs.standard_members()
    return [m for m in members if m[0].filename != "pcbj.info"] + \
        [m for m in members if m[0].filename == "pcbj.info"]


def job(folder, members=None):
    jobs.write_archive(os.path.join(folder, "job.zip"), members or jobs.standard_members())
    return {"archive": "job.zip"}


def by_hand(folder, members):
    shapes.by_hand(os.path.join(folder, "job.zip"), members)
    return {"archive": "job.zip"}


def flipped_while_copied(folder):
    """Another writer changes a byte of a member's data in the temporary
    archive after the copy wrote it: the data of layers/00001.png (deflated)
    stands at the same offset there as in the job archive."""
    extras = job(folder, members_before_description())
    path = os.path.join(folder, "job.zip")
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo("layers/00001.png")
    with open(path, "rb") as f:
        data = f.read()
    extras["fail"] = "sync_file_range flip %d" % (shapes.data_start(data, info.header_offset) + 10)
    return extras


def incomplete_code(title):
    stream, content = next((s, c) for t, s, c, _ in shapes.incomplete_code_streams() if t == title)
    return lambda folder: by_hand(folder, [
        shapes.Raw(b"pcbj.info", DESCRIPTION),
        shapes.Raw(b"layer.bin", stream=stream, crc=zlib.crc32(content), size=len(content))])


def sparse_directory(folder, claimed):
    """An end record (ZIP64) claiming `claimed` bytes of directory, all of it
    a hole in a sparse file."""
    path = os.path.join(folder, "job.zip")
    with open(path, "wb") as f:
        f.truncate(claimed)
        f.seek(claimed)
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, claimed, 0))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, claimed, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
    return {"archive": "job.zip"}


CASES = [
    ("a sound job archive", job, SAVED),
    ("a byte of a member changed in the temporary archive while it is copied", flipped_while_copied,
     ("raised", "BadZipFile", MISMATCH + "the content of 'layers/00001.png' differs")),
    ("a deflated member whose literal/length code is incomplete", incomplete_code("an incomplete literal/length code"),
     ("raised", "BadZipFile", "Error -3 while decompressing data: invalid literal/lengths set: 'layer.bin'")),
    ("a deflated member whose distance code is incomplete", incomplete_code("an incomplete distance code"),
     ("raised", "BadZipFile", "Error -3 while decompressing data: invalid distances set: 'layer.bin'")),
    ("a deflated member whose code-length code is incomplete", incomplete_code("an incomplete code-length code"),
     ("raised", "BadZipFile", "Error -3 while decompressing data: invalid code lengths set: 'layer.bin'")),
    ("a name flagged UTF-8 that is not UTF-8",
     lambda folder: by_hand(folder, [shapes.Raw(b"pcbj.info", DESCRIPTION),
                                     shapes.Raw(b"notes\xff.txt", b"x", flags=0x800)]),
     ("raised", "UnicodeDecodeError", "'utf-8' codec can't decode byte 0xff in position 5: invalid start byte")),
    ("an end record claiming a 6 GiB directory in a sparse file", lambda folder: sparse_directory(folder, 6 << 30),
     ("raised", "BadZipFile", "Bad magic number for central directory")),
]


def digests(folder):
    return {name: shapes.digest(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


class ReadBack(unittest.TestCase):
    """Every row converted in one program run, each in its folder."""

    @classmethod
    def setUpClass(cls):
        cls.install = install = ProgramInstall()
        cls.rows = []
        plan = []
        for index, (name, build, expected) in enumerate(CASES):
            folder = install.file("case-%02d" % index)
            os.mkdir(folder)
            with open(os.path.join(folder, "beside.txt"), "wb") as f:
                f.write(NEIGHBOUR)
            extras = build(folder)
            path = os.path.join(folder, extras["archive"])
            cls.rows.append((name, folder, path, expected, digests(folder)))
            call = {"function": "change_info_file", "args": [[path]]}
            if "fail" in extras:
                call["fail"] = extras["fail"]
            plan.append(call)
        plan_path = install.file("plan.json")
        with open(plan_path, "w", encoding="utf-8") as f:
            json.dump(plan, f)
        result, report = install.drive(driver("calls"), plan_path, env=failing_calls_environment(install),
                                       timeout=300)
        if report is None or "driver_error" in report or result.returncode != 0:
            install.cleanup()
            raise AssertionError("the program failed: %s\n%s" % (
                result.returncode, (report or {}).get("driver_error", result.stderr.decode())))
        cls.outcomes = report["outcomes"]

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def test_cases(self):
        for (name, folder, path, expected, before), outcome in zip(self.rows, self.outcomes):
            with self.subTest(name):
                self.assertFalse(outcome["temp_left"], "a temporary archive was left")
                if expected == SAVED:
                    self.assertEqual((outcome.get("returned", "raised"), outcome["message"]), (None, SAVED))
                    self.check_read_back(path)
                    self.assertEqual(shapes.digest(os.path.join(folder, "beside.txt")), before["beside.txt"])
                    continue
                _, raised, text = expected
                self.assertEqual((outcome.get("raised"), outcome.get("error")), (raised, text))
                self.assertEqual(digests(folder), before, "a file of the folder changed")

    def check_read_back(self, path):
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            description = json.loads(archive.read("pcbj.info"))
        self.assertNotIn("Recipe", description)
        self.assertFalse(any("LayerStartPosZInUM" in entry for entry in description["Layers"]))


if __name__ == "__main__":
    unittest.main()
