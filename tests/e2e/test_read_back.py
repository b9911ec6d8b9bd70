"""What a conversion leaves, read back: the job archive and every file beside it byte for byte as they were, or the
archive converted (read back by zipfile) with its access rights kept, and the message that says which. One table of
cases, each in a folder of its own; the program converts them in one run for each user it runs as. Steps that no
driver can reach are broken through failing_calls.c, armed while the temporary archive is flushed."""
import json
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import job_archives as jobs
from harness import DrivenCase, ProgramInstall, driver, failing_calls_environment

SAVED = "the data saved succesfully"
CHANGED = "the job archive changed while it was being converted; nothing was written"
WRITE_PROTECTED = "the job archive is write-protected; nothing was converted"
IN_USE = "the job archive is open for writing in another program; nothing was converted"
RIGHTS_NOT_KEPT = "the job archive's access rights cannot be kept; nothing was converted"
NOT_PUT_BACK = ("the job archive changed while it was being converted and could not be put back: {archive} holds the "
                "conversion, and the other program's file is now {archive}.tmp, which must not be deleted")

CONVERT = driver("convert")
ROOT = os.geteuid() == 0
ANOTHER_USER = "nobody"
# A file capability of CAP_NET_RAW, effective: an attribute only a process with CAP_SETFCAP may set.
CAPABILITY = "0x0100000200200000000000000000000000000000"
CONVERTED = object()


class Row:
    """A case's folder with its job archive, job.zip."""

    def __init__(self, test):
        self.folder = tempfile.mkdtemp(prefix="dove-read-back-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.test = test
        self.archive = self.path("job.zip")
        self.description = jobs.job_description()
        jobs.write_archive(self.archive, jobs.standard_members(self.description))

    def path(self, name):
        return os.path.join(self.folder, name)

    def given_to_another_user(self):
        """The folder and what it holds become the other user's, who converts them."""
        user = pwd.getpwnam(ANOTHER_USER)
        for name in [".", *os.listdir(self.folder)]:
            os.chown(self.path(name), user.pw_uid, user.pw_gid)
        return user


def tool(*command):
    subprocess.run(command, check=True, capture_output=True)


def snapshot(folder):
    """Every file in the folder: its bytes, mode, owner, group and extended attributes (ACLs among them)."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        status = os.lstat(path)
        with open(path, "rb") as f:
            content = f.read()
        attributes = {key: os.getxattr(path, key, follow_symlinks=False)
                      for key in sorted(os.listxattr(path, follow_symlinks=False))}
        files[name] = (content, status.st_mode, status.st_uid, status.st_gid, attributes)
    return files


def needs_root(why):
    return None if ROOT else "needs root: " + why


# The fixtures. Each makes its case in its row and returns what the convert driver is given for it ("run_as" names
# the user who converts it), or a reason to skip it.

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


def another_users_archive_open_to_all(row):
    skip = needs_root("the program runs as another user")
    if skip:
        return skip
    row.given_to_another_user()
    os.chown(row.archive, 0, 0)
    os.chmod(row.archive, 0o666)
    return {"run_as": ANOTHER_USER}


def a_group_the_user_is_not_in(row):
    skip = needs_root("the program runs as another user")
    if skip:
        return skip
    user = row.given_to_another_user()
    os.chown(row.archive, user.pw_uid, 0)
    os.chmod(row.archive, 0o660)
    return {"run_as": ANOTHER_USER}


def an_attribute_the_user_may_not_set(row):
    skip = needs_root("the program runs as another user")
    if skip:
        return skip
    row.given_to_another_user()
    tool("setfattr", "-n", "security.capability", "-v", CAPABILITY, row.archive)
    return {"run_as": ANOTHER_USER}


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


# What each case must leave, from the snapshot taken before: file name -> (bytes or CONVERTED, mode, owner, group,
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
    return {"job.zip": (CONVERTED, *before["job.zip"][1:]), "job.zip.tmp": before["other.zip"]}


CASES = [
    ("an ACL and an attribute are kept", acl_and_attributes, (SAVED, converted)),
    ("the folder's default ACL is not given to the archive", folder_with_a_default_acl, (SAVED, converted)),
    ("another user's archive open to all is write-protected", another_users_archive_open_to_all,
     (WRITE_PROTECTED, as_it_was)),
    ("a group the user is not in cannot be kept", a_group_the_user_is_not_in, (RIGHTS_NOT_KEPT, as_it_was)),
    ("an attribute the user may not set cannot be kept", an_attribute_the_user_may_not_set,
     (RIGHTS_NOT_KEPT, as_it_was)),
    ("an archive open for writing elsewhere", open_for_writing_in_another_program, (IN_USE, as_it_was)),
    ("an edit in the last instant is kept", edited_in_the_last_instant, (CHANGED, edited)),
    ("a swap in the last instant that cannot be put back", swapped_and_the_exchange_back_fails,
     (NOT_PUT_BACK, conversion_beside_the_other_file)),
]


class ReadBack(DrivenCase):
    def convert(self, cases, run_as):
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
            json.dump({"cases": cases}, f)
        report = self.drive(CONVERT, install, plan, timeout=120, env=env, **options)
        return report["outcomes"]

    def assertLeft(self, case, row, expected):
        now = snapshot(row.folder)
        self.assertEqual(sorted(now), sorted(expected))
        for name, (content, *rights) in expected.items():
            with self.subTest(case, file=name):
                self.assertEqual(now[name][1:], tuple(rights))
                if content is CONVERTED:
                    with zipfile.ZipFile(row.path(name)) as archive:
                        self.assertIsNone(archive.testzip())
                        self.assertEqual(json.loads(archive.read("pcbj.info")), jobs.converted(row.description))
                else:
                    self.assertEqual(now[name][0], content)

    def test_each_case_leaves_what_the_table_says(self):
        runs = {}
        skipped = {}
        for name, build, expected in CASES:
            row = Row(self)
            case = build(row)
            if isinstance(case, str):
                skipped[name] = case
                continue
            run_as = case.pop("run_as", None)
            runs.setdefault(run_as, []).append((name, row, dict(case, path=row.archive), snapshot(row.folder),
                                                expected))
        for run_as, rows in runs.items():
            outcomes = self.convert([case for _, _, case, _, _ in rows], run_as)
            for (name, row, _, before, (message, left)), outcome in zip(rows, outcomes):
                with self.subTest(name):
                    self.assertEqual(outcome, message.format(archive=row.archive))
                    self.assertLeft(name, row, left(before))
        for name, reason in skipped.items():
            with self.subTest(name):
                self.skipTest(reason)


if __name__ == "__main__":
    unittest.main()
