"""The archive component through archive_tool where a narrow or 32-bit seam would break: paths with characters
outside ASCII and outside any one code page, and an archive whose members and directory lie past 4 GiB (a sparse
file). Run on the native tool and, in the cross build, on the Windows one under Wine."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

TOOL = os.environ["ARCHIVE_TOOL"]
INFO = b'{"Layers": [{"Index": 0, "LayerStartPosZInUM": 50}], "Recipe": {"Name": "r"}}'
TEXT = b"layer data " * 500
NEW_INFO = b'{"Layers": [{"Index": 0}]}'
HOLE = (4 << 30) + (512 << 20)
# Wine makes the wide command line from UTF-8 arguments.
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")


def tool(*arguments):
    result = subprocess.run([TOOL, *arguments], capture_output=True, env=ENVIRONMENT)
    return result.returncode, result.stdout, result.stderr


class Case(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="archive-paths-")
        self.addCleanup(shutil.rmtree, self.work)

    def read_member(self, path, name):
        status, out, err = tool("read", path, name, str(1 << 20))
        self.assertEqual(status, 0, out + err)
        return out


class NonAsciiPathTest(Case):
    def test_read_and_copy_through_such_paths(self):
        folder = os.path.join(self.work, "Auftr\u00e4ge \u4f5c\u696d \U0001f426")
        os.mkdir(folder)
        source = os.path.join(folder, "j\u00f6b \u0436.zip")
        with zipfile.ZipFile(source, "w") as z:
            z.writestr("a.txt", TEXT, zipfile.ZIP_DEFLATED)
            z.writestr("pcbj.info", INFO)
        self.assertEqual(self.read_member(source, "pcbj.info"), INFO)

        info = os.path.join(folder, "n\u00e9w.info")
        with open(info, "wb") as f:
            f.write(NEW_INFO)
        target = os.path.join(folder, "\u00e9crit \u4f5c.zip")
        status, out, err = tool("copy", source, target, info)
        self.assertEqual(status, 0, out + err)
        with zipfile.ZipFile(target) as z:
            self.assertEqual(z.read("a.txt"), TEXT)
            self.assertEqual(z.read("pcbj.info"), NEW_INFO)


class PastFourGiBTest(Case):
    def test_members_and_directory_past_4_gib(self):
        """4.5 GiB of hole before the ZIP data: every offset needs ZIP64 and more than 32 bits."""
        path = os.path.join(self.work, "far.zip")
        with open(path, "wb") as f:
            f.truncate(HOLE)
            f.seek(HOLE)
            with zipfile.ZipFile(f, "w") as z:
                z.writestr("a.txt", TEXT, zipfile.ZIP_DEFLATED)
                z.writestr("pcbj.info", INFO)
        with zipfile.ZipFile(path) as z:
            self.assertGreater(z.getinfo("pcbj.info").header_offset, 1 << 32, "the fixture's member lies too low")
        self.assertEqual(self.read_member(path, "a.txt"), TEXT)
        self.assertEqual(self.read_member(path, "pcbj.info"), INFO)


if __name__ == "__main__":
    unittest.main()
