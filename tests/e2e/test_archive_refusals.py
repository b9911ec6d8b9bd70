"""Refusals of the archive component as the user reads them: the exception
names the member as zipfile prints it, whatever the name holds, the archive
left as it was."""
import unittest
import zipfile

import job_archives as jobs
import zip_shapes as shapes  # from tests/archive, which job_archives puts on the path
from test_conversion import ConversionCase, convert_call


class NamedRefusals(ConversionCase):
    @classmethod
    def plan(cls, install):
        description = jobs.description_bytes(jobs.job_description())
        bad_crc = install.file("crc.zip")
        jobs.write_archive(bad_crc, [jobs.member("pcbj.info", description),
                                     jobs.member("%s%n%n.png", jobs.image(2), zipfile.ZIP_STORED)])
        jobs.corrupt_member(bad_crc, "%s%n%n.png")
        shapes.by_hand(install.file("flags.zip"), [
            shapes.Raw(b"pcbj.info", description),
            shapes.Raw("%n\u00e9.txt".encode(), b"x", flags=0x800, local_flags=0)])
        shapes.by_hand(install.file("header.zip"), [
            shapes.Raw(b"pcbj.info", description), shapes.Raw(b"a.txt", b"x", local_name=b"%s%s%n")])
        shapes.shared_header(install.file("shared.zip"), 40, wrap=True)
        names = ("crc.zip", "flags.zip", "header.zip", "shared.zip")
        return [(name, convert_call(install.file(name))) for name in names]

    def test_the_member_is_named_as_zipfile_prints_it(self):
        expected = {
            "crc.zip": "Bad CRC-32 for file '%s%n%n.png'",
            "flags.zip": "File name in directory '%n\u00e9.txt' and header b'%n\\xc3\\xa9.txt' differ.",
            "header.zip": "File name in directory 'a.txt' and header b'%s%s%n' differ.",
            "shared.zip": "Overlapped entries: 'a.txt' (possible zip bomb)",
        }
        for name, text in expected.items():
            with self.subTest(name):
                outcome = self.outcomes[name]
                self.assertEqual((outcome.get("raised"), outcome.get("error")), ("BadZipFile", text))
                self.assertFalse(outcome["temp_left"])
                self.assertUntouched(name)


class UncheckedMembers(ConversionCase):
    """Members no decoder here can check are copied as they are, and the
    saved message says so on a line of its own."""

    @classmethod
    def plan(cls, install):
        description = jobs.description_bytes(jobs.job_description())

        def opaque(name, method, flags=0):
            return shapes.Raw(name, method=method, flags=flags, stream=bytes(range(40)), crc=0x12345678, size=99)

        shapes.by_hand(install.file("one.zip"), [
            shapes.Raw(b"pcbj.info", description, method=0), opaque(b"secret.bin", 8, flags=0x1)])
        shapes.by_hand(install.file("several.zip"), [
            shapes.Raw(b"pcbj.info", description, method=0), opaque(b"secret.bin", 8, flags=0x1),
            opaque(b"big-1.bin", 9), opaque(b"big-2.bin", 9), opaque(b"odd.bin", 97)])
        jobs.write_archive(install.file("checked.zip"), jobs.standard_members())
        return [(name, convert_call(install.file(name))) for name in ("one.zip", "several.zip", "checked.zip")]

    def test_the_saved_message_counts_them_by_reason(self):
        saved = "the data saved succesfully"
        expected = {
            "one.zip": saved + "\n1 member could not be checked (encrypted) and was copied as it is",
            "several.zip": saved + "\n4 members could not be checked (1 encrypted, 2 Deflate64, 1 compression "
                                   "method 97) and were copied as they are",
            "checked.zip": saved,
        }
        for name, message in expected.items():
            with self.subTest(name):
                self.assertEqual(self.outcomes[name], {"returned": None, "message": message, "temp_left": False})
        with zipfile.ZipFile(self.path("several.zip")) as archive:
            self.assertEqual([i.filename for i in archive.infolist()],
                             ["secret.bin", "big-1.bin", "big-2.bin", "odd.bin", "pcbj.info"])
            self.assertEqual([i.compress_type for i in archive.infolist()][:4], [8, 9, 9, 97])


if __name__ == "__main__":
    unittest.main()
