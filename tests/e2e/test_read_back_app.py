"""What is saved reads back as the job that was read, or nothing is saved: one
table of job archives that were once saved wrongly or lost something without
a word. Each is converted through the window as a user would, in a folder of
its own; the row says what the message area then shows and what the folder
holds: every file byte for byte as it was, or the archive converted and read
back by zipfile with every other file as it was."""
import collections
import io
import json
import os
import stat
import unittest
import zipfile

import job_archives as jobs
import zip_shapes as shapes  # from tests/archive, which job_archives puts on the path
from harness import ProgramInstall, driver

# How a row drives the program: the job archive to choose and run, and
# whether the window is closed while the conversion is under way. A row's
# message may name the archive as {archive}.
Drive = collections.namedtuple("Drive", "archive close", defaults=(False,))

AS_IT_WAS = "every file as it was"
NOT_CHANGED = "; the archive was not changed"
# A run that the row's fault would keep going past this is caught by it.
RUN_SECONDS = 60


def converted_to(description):
    """The expected state of a row whose archive is converted: its members
    but pcbj.info as they were, then the converted description."""
    return ("converted", jobs.converted(description))


def beside(folder):
    """A file of the user's beside every job archive, which nothing may touch."""
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(b"the user's own notes\n")


def with_description(folder, text, more=()):
    beside(folder)
    members = [jobs.member("layers/00000.png", jobs.image(0)), jobs.member("pcbj.info", text)] + list(more)
    return Drive(jobs.write_archive(os.path.join(folder, "job.zip"), members))


def layers_with_repeated_key(count=5, repeated=2):
    description = jobs.job_description(layers=count)
    text = jobs.description_bytes(description).decode()
    # The third layer's exposure given again, after its image.
    image = '"ImageFile": "layers/%05d.png"' % repeated
    assert text.count(image) == 1
    return text.replace(image, image + ', "ExposureTimeInMS": 9.5').encode()


def key_twice_in_a_layer(folder):
    return with_description(folder, layers_with_repeated_key())


def key_twice_in_recipe(folder):
    text = jobs.description_bytes(jobs.job_description()).decode()
    text = text.replace('"Resin": "grey"', '"Resin": "grey", "Resin": "black"')
    return with_description(folder, text.encode())


def two_descriptions(folder):
    description = jobs.description_bytes(jobs.job_description())
    other = jobs.description_bytes(jobs.job_description(Name="another job"))
    return with_description(folder, description, [jobs.member("pcbj.info", other)])


def description_and_one_cut_at_nul(folder):
    # zipfile names a member by its name up to the first NUL.
    beside(folder)
    description = jobs.description_bytes(jobs.job_description())
    path = os.path.join(folder, "job.zip")
    shapes.by_hand(path, [shapes.Raw(b"pcbj.info\0.bak", b"{}"), shapes.Raw(b"pcbj.info", description)])
    return Drive(path)


def description_stored_as(folder, method, flags=0):
    beside(folder)
    description = jobs.description_bytes(jobs.job_description())
    path = os.path.join(folder, "job.zip")
    stream = description if method == 0 else bytes(range(40))
    shapes.by_hand(path, [shapes.Raw(b"a.png", jobs.image(1)),
                          shapes.Raw(b"pcbj.info", method=method, flags=flags, stream=stream,
                                     crc=0x12345678, size=len(description))])
    return Drive(path)


def encrypted_description(folder):
    return description_stored_as(folder, 0, flags=0x1)


def description_of_unknown_method(folder):
    return description_stored_as(folder, 97)


def close_during_a_long_check(folder):
    """A member whose check alone takes minutes: 45 GB of zeros as bzip2."""
    beside(folder)
    path = os.path.join(folder, "job.zip")
    shapes.by_hand(path, [shapes.Raw(b"pcbj.info", jobs.description_bytes(jobs.job_description()), method=0),
                          jobs.bzip2_zeros_member("layers/zeros.bin", 1000)])
    return Drive(path, close=True)


CASES = [
    ("a key given twice in a layer", key_twice_in_a_layer,
     "the job description gives ExposureTimeInMS twice (in Layers, layer 3 of 5); nothing was written", AS_IT_WAS),
    ("a key given twice in Recipe, which the conversion removes", key_twice_in_recipe,
     "the data saved succesfully", converted_to(jobs.job_description())),
    ("two members named pcbj.info", two_descriptions,
     "the archive holds 2 members named pcbj.info; nothing was converted", AS_IT_WAS),
    ("a member zipfile names pcbj.info beside the description", description_and_one_cut_at_nul,
     "the archive holds 2 members named pcbj.info; nothing was converted", AS_IT_WAS),
    ("an encrypted description", encrypted_description,
     "error: RuntimeError: File 'pcbj.info' is encrypted, password required for extraction\n"
     "the job description is encrypted, and the conversion has no password for it" + NOT_CHANGED, AS_IT_WAS),
    ("a description of a method zipfile has not", description_of_unknown_method,
     "error: NotImplementedError: That compression method is not supported\n"
     "the job description is stored in a form zipfile cannot read" + NOT_CHANGED, AS_IT_WAS),
    ("the window closed during a check of minutes", close_during_a_long_check,
     "converting {archive}\nclosing: the conversion is cancelled, and the archive stays as it was", AS_IT_WAS),
]


def folder_state(folder):
    """Every file of the folder: its bytes and its mode."""
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            state[name] = (f.read(), stat.S_IMODE(os.lstat(path).st_mode))
    return state


class ReadBack(unittest.TestCase):
    def test_each_archive_reads_back_as_it_was_read_or_is_left_as_it_was(self):
        for name, build, message, state in CASES:
            with self.subTest(name):
                install = ProgramInstall()
                self.addCleanup(install.cleanup)
                folder = install.file("jobs")
                os.mkdir(folder)
                run = build(folder)
                before = folder_state(folder)
                arguments = [run.archive] + (["close"] if run.close else [])
                result, report = install.drive(driver("read_back"), *arguments, timeout=RUN_SECONDS)
                stderr = result.stderr.decode()
                self.assertEqual(result.returncode, 0, stderr)
                self.assertNotIn("driver_error", report, report.get("driver_error"))
                shown = report["hidden"] if run.close else report
                self.assertEqual(shown["message"], message.format(archive=run.archive))
                if run.close:
                    self.assertTrue(report["closed"], "the conversion ended before the window could be closed")
                    print("\n%s: the window went %.3f s after the close" % (name, shown["seconds"]))
                if state == AS_IT_WAS:
                    self.assertEqual(folder_state(folder), before)
                else:
                    self.assertConverted(folder, run.archive, before, state[1])

    def assertConverted(self, folder, archive, before, description):
        after = folder_state(folder)
        name = os.path.basename(archive)
        self.assertEqual({n: s for n, s in after.items() if n != name}, {n: s for n, s in before.items() if n != name})
        self.assertEqual(after[name][1], before[name][1])
        with zipfile.ZipFile(archive) as written, zipfile.ZipFile(io.BytesIO(before[name][0])) as read:
            self.assertIsNone(written.testzip())
            kept = [(i.filename, read.read(i)) for i in read.infolist() if i.filename != "pcbj.info"]
            self.assertEqual([(i.filename, written.read(i)) for i in written.infolist()][:-1], kept)
            self.assertEqual(written.infolist()[-1].filename, "pcbj.info")
            self.assertEqual(json.loads(written.read("pcbj.info")), description)


if __name__ == "__main__":
    unittest.main()
