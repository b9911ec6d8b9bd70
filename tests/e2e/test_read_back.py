"""What a conversion leaves, read back: the job archive and every file beside it byte for byte as they were, or the
archive converted (read back by zipfile) with its access rights kept, and the message that says which. One table of
job archives that were once saved wrongly, lost something without a word or lost their access rights, each in a
folder of its own, beside a file of the user's that nothing may touch.

Every row is converted as a user would: the archive chosen through the file dialog, then run pressed; the message is
the message area's text after that. The program converts the rows in one run for each user it runs as; a row whose
window is closed during its conversion has a run of its own. Steps that no user can reach at the right instant are
broken through failing_calls.c."""
import io
import json
import os
import pwd
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

import job_archives as jobs
import zip_shapes as shapes  # from tests/archive, which job_archives puts on the path
from harness import DrivenCase, ProgramInstall, driver, failing_calls_environment

SAVED = "the data saved succesfully"
NOTHING_CONVERTED = "; nothing was converted"
DAMAGED = "\nthe file is damaged or not a ZIP archive; the archive was not changed"
CHANGED = "the job archive changed while it was being converted; nothing was written"
WRITE_PROTECTED = "the job archive is write-protected" + NOTHING_CONVERTED
IN_USE = "the job archive is open for writing in another program" + NOTHING_CONVERTED
RIGHTS_NOT_KEPT = "the job archive's access rights cannot be kept" + NOTHING_CONVERTED
TWO_DESCRIPTIONS = "the archive holds 2 members named pcbj.info" + NOTHING_CONVERTED
NOT_PUT_BACK = ("the job archive changed while it was being converted and could not be put back: {archive} holds the "
                "conversion, and the other program's file is now {archive}.tmp, which must not be deleted")

READ_BACK = driver("read_back")
ROOT = os.geteuid() == 0
ANOTHER_USER = "nobody"
# A file capability of CAP_NET_RAW, effective: an attribute only a process with CAP_SETFCAP may set.
CAPABILITY = "0x0100000200200000000000000000000000000000"
NOTES = b"the user's own notes, never touched\n"
# Files past this size (a sparse archive of gigabytes) are compared by their SHA-256.
WHOLE_BYTES = 64 << 20
# A run that a row's fault would keep going past this is caught by it.
RUN_SECONDS = 300
CONVERTED = object()


class Row:
    """A case's folder: its job archive, job.zip (a sound one unless the fixture writes another), and notes.txt."""

    def __init__(self, test):
        self.folder = tempfile.mkdtemp(prefix="dove-read-back-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.test = test
        self.archive = self.path("job.zip")
        # What a converted archive's pcbj.info must read back as, converted.
        self.description = jobs.job_description()
        jobs.write_archive(self.archive, jobs.standard_members(self.description))
        with open(self.path("notes.txt"), "wb") as f:
            f.write(NOTES)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, members):
        jobs.write_archive(self.archive, members)

    def by_hand(self, members):
        shapes.by_hand(self.archive, members)

    def given_to_another_user(self):
        """The folder and what it holds become the other user's, who converts them."""
        user = pwd.getpwnam(ANOTHER_USER)
        for name in [".", *os.listdir(self.folder)]:
            os.chown(self.path(name), user.pw_uid, user.pw_gid)
        return user


def tool(*command):
    subprocess.run(command, check=True, capture_output=True)


def content_of(path, size):
    if size <= WHOLE_BYTES:
        with open(path, "rb") as f:
            return f.read()
    # A sparse archive of gigabytes is digested by its data, its holes by where they lie.
    return "sha256:" + shapes.digest(path)


def snapshot(folder):
    """Every file in the folder: its bytes, mode, owner, group and extended attributes (ACLs among them)."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        status = os.lstat(path)
        attributes = {key: os.getxattr(path, key, follow_symlinks=False)
                      for key in sorted(os.listxattr(path, follow_symlinks=False))}
        files[name] = (content_of(path, status.st_size), status.st_mode, status.st_uid, status.st_gid, attributes)
    return files


def needs_root(why):
    return None if ROOT else "needs root: " + why


# The fixtures. Each makes its case in its row and returns the row's options, or a reason to skip it:
# "run_as", the user the program runs as; "arm", the flag of failing_calls.c armed during the conversion (a
# sync_file_range flag before the copy, any other while the temporary archive is flushed); "close", the window closed
# once the temporary archive exists.

def a_sound_archive(row):
    return {}


def acl_and_attributes(row):
    """group::--- and a named user, which a copy of the mode alone would turn into group::rw-; as root also
    another owner and group."""
    tool("setfacl", "-m", "u:%s:rw-,g::---,m::rw-" % ANOTHER_USER, row.archive)
    tool("setfattr", "-n", "user.printer", "-v", "form 2", row.archive)
    if ROOT:
        os.chown(row.archive, 4242, 4343)
    return {}


def folder_with_a_default_acl(row):
    """The temporary archive inherits the folder's default ACL; the job archive, made before it, has none."""
    tool("setfacl", "-d", "-m", "u:%s:rwx" % ANOTHER_USER, row.folder)
    return {}


def converted_by_another_user(prepare):
    """A fixture whose folder and files become the other user's, who converts them, after `prepare(row, user)`."""
    def fixture(row):
        skip = needs_root("the program runs as another user")
        if skip:
            return skip
        prepare(row, row.given_to_another_user())
        return {"run_as": ANOTHER_USER}
    return fixture


@converted_by_another_user
def another_users_archive_open_to_all(row, user):
    os.chown(row.archive, 0, 0)
    os.chmod(row.archive, 0o666)


@converted_by_another_user
def a_folder_the_user_cannot_write(row, user):
    """The archive is the user's own, the folder it is in is not: no temporary archive can stand beside it."""
    os.chown(row.folder, 0, 0)
    os.chmod(row.folder, 0o755)


@converted_by_another_user
def a_group_the_user_is_not_in(row, user):
    os.chown(row.archive, user.pw_uid, 0)
    os.chmod(row.archive, 0o660)


@converted_by_another_user
def an_attribute_the_user_may_not_set(row, user):
    tool("setfattr", "-n", "security.capability", "-v", CAPABILITY, row.archive)


def open_for_writing_in_another_program(row):
    held = open(row.archive, "r+b")
    row.test.addCleanup(held.close)
    return {}


def edited_in_the_last_instant(row):
    """Same size, its modification time set back (rsync --inplace -t), between the last check and the exchange."""
    return {"arm": "renameat2 edit"}


def swapped_and_the_exchange_back_fails(row):
    """Another program's file takes the job archive's path in the last instant, and the exchange back fails."""
    other = jobs.job_description(Name="another job")
    jobs.write_archive(row.path("other.zip"), jobs.standard_members(other))
    return {"arm": "renameat2 swap stuck " + row.path("other.zip")}


def flipped_while_copied(row):
    """Another writer changes a byte of a member's data in the temporary archive after the copy wrote it: with
    pcbj.info moved to the end, the data of layers/00001.png (deflated) stands at the same offset there as in the job
    archive."""
    members = jobs.standard_members(row.description)
    row.write([m for m in members if m[0].filename != "pcbj.info"] +
              [m for m in members if m[0].filename == "pcbj.info"])
    with zipfile.ZipFile(row.archive) as archive:
        info = archive.getinfo("layers/00001.png")
    with open(row.archive, "rb") as f:
        data = f.read()
    return {"arm": "sync_file_range flip %d" % (shapes.data_start(data, info.header_offset) + 10)}


def a_description_pandas_cannot_read(row):
    row.write([jobs.member("pcbj.info", b"")])
    return {}


def incomplete_code(title):
    stream, content = next((s, c) for t, s, c, _ in shapes.incomplete_code_streams() if t == title)

    def fixture(row):
        row.by_hand([shapes.Raw(b"pcbj.info", jobs.description_bytes(row.description)),
                     shapes.Raw(b"layer.bin", stream=stream, crc=zlib.crc32(content), size=len(content))])
        return {}
    return fixture


def a_name_flagged_utf8_that_is_not(row):
    row.by_hand([shapes.Raw(b"pcbj.info", jobs.description_bytes(row.description)),
                 shapes.Raw(b"notes\xff.txt", b"x", flags=0x800)])
    return {}


def a_sparse_directory_of_6_gib(row):
    """An end record (ZIP64) claiming 6 GiB of directory, all of it a hole in a sparse file."""
    claimed = 6 << 30
    with open(row.archive, "wb") as f:
        f.truncate(claimed)
        f.seek(claimed)
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, claimed, 0))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, claimed, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
    return {}


def with_description(row, text, more=()):
    row.write([jobs.member("layers/00000.png", jobs.image(0)), jobs.member("pcbj.info", text), *more])
    return {}


def key_twice_in_a_layer(row):
    """The third of five layers gives its exposure again, after its image."""
    text = jobs.description_bytes(jobs.job_description(layers=5)).decode()
    image = '"ImageFile": "layers/00002.png"'
    assert text.count(image) == 1
    return with_description(row, text.replace(image, image + ', "ExposureTimeInMS": 9.5').encode())


def key_twice_in_recipe(row):
    text = jobs.description_bytes(row.description).decode()
    return with_description(row, text.replace('"Resin": "grey"', '"Resin": "grey", "Resin": "black"').encode())


def two_descriptions(row):
    other = jobs.description_bytes(jobs.job_description(Name="another job"))
    return with_description(row, jobs.description_bytes(row.description), [jobs.member("pcbj.info", other)])


def description_and_one_cut_at_nul(row):
    # zipfile names a member by its name up to the first NUL.
    row.by_hand([shapes.Raw(b"pcbj.info\0.bak", b"{}"),
                 shapes.Raw(b"pcbj.info", jobs.description_bytes(row.description))])
    return {}


def description_stored_as(method, flags=0):
    def fixture(row):
        description = jobs.description_bytes(row.description)
        stream = description if method == 0 else bytes(range(40))
        row.by_hand([shapes.Raw(b"a.png", jobs.image(1)),
                     shapes.Raw(b"pcbj.info", method=method, flags=flags, stream=stream, crc=0x12345678,
                                size=len(description))])
        return {}
    return fixture


def close_during_a_long_check(row):
    """A member whose check alone takes minutes: 45 GB of zeros as bzip2."""
    row.by_hand([shapes.Raw(b"pcbj.info", jobs.description_bytes(row.description), method=0),
                 jobs.bzip2_zeros_member("layers/zeros.bin", 1000)])
    return {"close": True}


# What each row must leave, from the snapshot taken before: file name -> (bytes or CONVERTED, mode, owner, group,
# attributes).

def as_it_was(before):
    return before


def converted(before):
    return dict(before, **{"job.zip": (CONVERTED, *before["job.zip"][1:])})


def edited(before):
    content = bytearray(before["job.zip"][0])
    content[len(content) // 2] ^= 0xFF
    return dict(before, **{"job.zip": (bytes(content), *before["job.zip"][1:])})


def conversion_beside_the_other_file(before):
    left = {name: state for name, state in before.items() if name != "other.zip"}
    return dict(left, **{"job.zip": (CONVERTED, *before["job.zip"][1:]), "job.zip.tmp": before["other.zip"]})


# (name, fixture, message, left); a message may name the row's archive as {archive} and its folder as {folder}.
CASES = [
    ("a sound job archive", a_sound_archive, SAVED, converted),
    # Access rights.
    ("an ACL and an attribute are kept", acl_and_attributes, SAVED, converted),
    ("the folder's default ACL is not given to the archive", folder_with_a_default_acl, SAVED, converted),
    ("another user's archive open to all is write-protected", another_users_archive_open_to_all,
     WRITE_PROTECTED, as_it_was),
    ("a folder the user cannot write is write-protected", a_folder_the_user_cannot_write,
     "the folder {folder} is write-protected" + NOTHING_CONVERTED, as_it_was),
    ("a group the user is not in cannot be kept", a_group_the_user_is_not_in, RIGHTS_NOT_KEPT, as_it_was),
    ("an attribute the user may not set cannot be kept", an_attribute_the_user_may_not_set,
     RIGHTS_NOT_KEPT, as_it_was),
    # Other programs at work on the archive.
    ("an archive open for writing elsewhere", open_for_writing_in_another_program, IN_USE, as_it_was),
    ("an edit in the last instant is kept", edited_in_the_last_instant, CHANGED, edited),
    ("a swap in the last instant that cannot be put back", swapped_and_the_exchange_back_fails,
     NOT_PUT_BACK, conversion_beside_the_other_file),
    ("a byte of a member changed in the temporary archive while it is copied", flipped_while_copied,
     "error: zipfile.BadZipFile: The new archive does not match the job archive: "
     "the content of 'layers/00001.png' differs\n"
     "the new archive did not read back as the job archive: it was changed or damaged while it was written; "
     "the archive was not changed", as_it_was),
    # What zipfile reads otherwise than a lenient reader.
    ("a deflated member whose literal/length code is incomplete", incomplete_code("an incomplete literal/length code"),
     "error: zipfile.BadZipFile: Error -3 while decompressing data: invalid literal/lengths set: 'layer.bin'" + DAMAGED,
     as_it_was),
    ("a deflated member whose distance code is incomplete", incomplete_code("an incomplete distance code"),
     "error: zipfile.BadZipFile: Error -3 while decompressing data: invalid distances set: 'layer.bin'" + DAMAGED,
     as_it_was),
    ("a deflated member whose code-length code is incomplete", incomplete_code("an incomplete code-length code"),
     "error: zipfile.BadZipFile: Error -3 while decompressing data: invalid code lengths set: 'layer.bin'" + DAMAGED,
     as_it_was),
    ("a name flagged UTF-8 that is not UTF-8", a_name_flagged_utf8_that_is_not,
     "error: UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 5: invalid start byte\n"
     "the archive was not changed", as_it_was),
    ("an end record claiming a 6 GiB directory in a sparse file", a_sparse_directory_of_6_gib,
     "error: zipfile.BadZipFile: Bad magic number for central directory" + DAMAGED,
     as_it_was),
    # What would be lost without a word.
    ("a key given twice in a layer", key_twice_in_a_layer,
     "the job description gives ExposureTimeInMS twice (in Layers, layer 3 of 5); nothing was written", as_it_was),
    ("a key given twice in Recipe, which the conversion removes", key_twice_in_recipe, SAVED, converted),
    ("two members named pcbj.info", two_descriptions, TWO_DESCRIPTIONS, as_it_was),
    ("a member zipfile names pcbj.info beside the description", description_and_one_cut_at_nul,
     TWO_DESCRIPTIONS, as_it_was),
    # The reader's own error on the first line, the program's word for it on the second, each once.
    ("a description pandas cannot read", a_description_pandas_cannot_read,
     "error: ValueError: Expected object or value\n"
     "pandas could not read the job description as a JSON object whose first member holds a plain value; "
     "the archive was not changed", as_it_was),
    # The exception zipfile raises, without a word of damage.
    ("an encrypted description", description_stored_as(0, flags=0x1),
     "error: RuntimeError: File 'pcbj.info' is encrypted, password required for extraction\n"
     "the job description is encrypted, and the conversion has no password for it; the archive was not changed",
     as_it_was),
    ("a description of a method zipfile has not", description_stored_as(97),
     "error: NotImplementedError: That compression method is not supported\n"
     "the job description is stored in a form zipfile cannot read; the archive was not changed", as_it_was),
    # Bounded work.
    ("the window closed during a check of minutes", close_during_a_long_check,
     "converting {archive}\nclosing: the conversion is cancelled, and the archive stays as it was", as_it_was),
]


class ReadBack(DrivenCase):
    def convert(self, rows, run_as):
        """Runs the program once over the rows' plans as `run_as` (None: the test's own user); returns each row's
        outcome."""
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        env = failing_calls_environment(install)
        options = {}
        if run_as:
            user = pwd.getpwnam(run_as)
            os.chown(install.dir, user.pw_uid, user.pw_gid)
            os.mkdir(install.file("runtime"), 0o700)
            os.chown(install.file("runtime"), user.pw_uid, user.pw_gid)
            env["XDG_RUNTIME_DIR"] = install.file("runtime")
            options = {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}
        plan = install.file("plan.json")
        with open(plan, "w", encoding="utf-8") as f:
            json.dump({"rows": rows}, f)
        report = self.drive(READ_BACK, install, plan, timeout=RUN_SECONDS, env=env, **options)
        self.assertEqual(len(report["outcomes"]), len(rows), "the run ended before its last row")
        return report["outcomes"]

    def assertLeft(self, name, row, before, expected):
        now = snapshot(row.folder)
        self.assertEqual(sorted(now), sorted(expected))
        for file, (content, *rights) in expected.items():
            with self.subTest(name, file=file):
                self.assertEqual(now[file][1:], tuple(rights))
                if content is CONVERTED:
                    self.assertConverted(row.path(file), before[file][0], row.description)
                else:
                    self.assertEqual(now[file][0], content)

    def assertConverted(self, path, before, description):
        """Read back by zipfile: sound, its members but pcbj.info as they were, then the converted description."""
        with zipfile.ZipFile(path) as written, zipfile.ZipFile(io.BytesIO(before)) as read:
            self.assertIsNone(written.testzip())
            kept = [(i.filename, read.read(i)) for i in read.infolist() if i.filename != "pcbj.info"]
            self.assertEqual([(i.filename, written.read(i)) for i in written.infolist()][:-1], kept)
            self.assertEqual(written.infolist()[-1].filename, "pcbj.info")
            self.assertEqual(json.loads(written.read("pcbj.info")), jobs.converted(description))

    def test_each_row_leaves_what_the_table_says(self):
        runs = {}
        skipped = {}
        for name, fixture, message, left in CASES:
            row = Row(self)
            options = fixture(row)
            if isinstance(options, str):
                skipped[name] = options
                continue
            options = dict(options, path=row.archive)
            run_as = options.pop("run_as", None)
            # A closed window ends its run.
            runs.setdefault((run_as, name if options.get("close") else None), []).append(
                (name, row, options, snapshot(row.folder), message, left))
        for (run_as, _), rows in runs.items():
            outcomes = self.convert([options for _, _, options, _, _, _ in rows], run_as)
            for (name, row, options, before, message, left), outcome in zip(rows, outcomes):
                with self.subTest(name):
                    if options.get("close"):
                        self.assertTrue(outcome["closed"], "the conversion ended before the window could be closed")
                        print("\n%s: the window went %.3f s after the close" % (
                            name, outcome.get("seconds", float("nan"))))
                    self.assertEqual(outcome["message"], message.format(archive=row.archive, folder=row.folder))
                    self.assertLeft(name, row, before, left(before))
        for name, reason in skipped.items():
            with self.subTest(name):
                self.skipTest(reason)


if __name__ == "__main__":
    unittest.main()
