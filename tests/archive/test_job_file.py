"""The job file's steps through job_file_probe: the lock through the job file refused to a second process, what
opening refuses, the held archive replaced (the path shows the new file, the held descriptor still reads the old
one) under plain and non-ASCII names, beside a user's own "<name>.tmp", under a path past 300 characters written
with '/' and under a name whose ".tmp" passes 255 bytes; a change made by another program while the archive is
held, which the replace leaves as it is; and the process killed at random instants of the replace, after which the
path holds the job or its conversion once the next open has put right what was left. The same tests run the
native probe and, in the cross build, the Windows one under Wine, where Linux's own calls play the other program;
there also a holder that denies deletion, and the access lists of the temporary archive and of the replaced job."""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROBE = os.environ["JOB_FILE_PROBE"]
WINDOWS = os.environ.get("JOB_FILE_PROBE_SYSTEM") == "Windows"
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")
# root may write a read-only file natively; under Wine the read-only attribute protects it from anyone.
PRIVILEGED = not WINDOWS and os.geteuid() == 0


def system_form(path):
    """A resolved path as the probe reports it: under Wine on the drive Z:, which is the Linux root."""
    path = os.path.realpath(path)
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def as_given_by_qt(path):
    """An absolute path as Qt hands it over: on Windows with its drive and '/' between the names."""
    return "Z:" + path if WINDOWS else path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)


class Held:
    """A probe process holding job files open until it is released."""

    def __init__(self, test, *arguments):
        self.process = subprocess.Popen([PROBE, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=ENVIRONMENT)
        test.addCleanup(self.process.kill)
        test.addCleanup(self.process.stdout.close)
        test.addCleanup(self.process.stdin.close)

    def line(self):
        return self.process.stdout.readline().decode().rstrip("\n")

    def go_on(self):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    def release(self):
        self.process.stdin.close()
        rest = self.process.stdout.read().decode().splitlines()
        self.process.wait(timeout=60)
        return rest


class JobFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="job-file-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def job(self, name="job.zip", content=b"the job as it was"):
        path = os.path.join(self.folder, name)
        write(path, content)
        return path

    def open_once(self, *paths):
        result = subprocess.run([PROBE, "open", *paths], input=b"", capture_output=True, env=ENVIRONMENT, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().splitlines()


class LockTest(JobFileTest):
    def test_a_second_process_is_refused_until_the_first_lets_go(self):
        path = self.job()
        holder = Held(self, "open", path)
        self.assertEqual(holder.line(), "opened " + system_form(path))
        try:
            self.assertEqual(self.open_once(path)[0].split()[0], "busy")
        finally:
            holder.release()
        self.assertEqual(self.open_once(path), ["opened " + system_form(path)])

    def test_a_second_open_in_the_same_process_is_refused(self):
        path = self.job()
        self.assertEqual([line.split()[0] for line in self.open_once(path, path)], ["opened", "busy"])


class OpenTest(JobFileTest):
    def test_what_opening_gives(self):
        def missing():
            return os.path.join(self.folder, "missing.zip")

        def folder():
            path = os.path.join(self.folder, "a folder.zip")
            os.mkdir(path)
            return path

        def read_only():
            path = self.job("read-only.zip")
            os.chmod(path, 0o444)
            return path

        def open_for_writing_elsewhere():
            path = self.job("written.zip")
            writer = open(path, "r+b")
            self.addCleanup(writer.close)
            return path

        cases = [
            ("a missing file", missing, "io", "2"),  # ENOENT
            ("a folder", folder, "not_regular", None),
            ("a read-only file", read_only, "opened" if PRIVILEGED else "write_protected", None),
        ]
        if not WINDOWS:
            # Under Wine a Linux process's open is no Windows sharing.
            cases.append(("a file open for writing elsewhere", open_for_writing_elsewhere, "in_use", None))
        for label, make, expected, expected_detail in cases:
            with self.subTest(label):
                path = make()
                outcome, _, detail = self.open_once(path)[0].partition(" ")
                self.assertEqual(outcome, expected)
                if outcome == "opened":
                    expected_detail = system_form(path)
                if expected_detail is not None:
                    self.assertEqual(detail, expected_detail)

    @unittest.skipIf(WINDOWS, "Wine follows a Linux symbolic link as the file itself, never as a link")
    def test_a_link_is_followed_to_its_target(self):
        path = self.job()
        link = os.path.join(self.folder, "link.zip")
        os.symlink("job.zip", link)
        self.assertEqual(self.open_once(link), ["opened " + path])


class ReplaceTest(JobFileTest):
    def replace(self, path, text, meanwhile=lambda: None, given=None):
        """The probe's replace of `path` (given to the probe as `given`, if set) by `text`, `meanwhile` called
        while it holds the archive and its temporary archive is written; returns the temporary archive's name and
        the probe's last two lines."""
        probe = Held(self, "replace", given or path, text)
        self.assertEqual(probe.line(), "opened " + system_form(path))
        temporary = probe.line()
        self.assertTrue(temporary.startswith("temporary "), temporary)
        meanwhile()
        probe.go_on()
        outcome, held = probe.release()
        return os.path.basename(temporary.split(" ", 1)[1].replace("\\", "/")), outcome, held

    def deep_folder(self, length):
        """A folder of its own whose path is at least `length` characters long."""
        folder = tempfile.mkdtemp(prefix="job-file-test-")
        self.addCleanup(shutil.rmtree, folder)
        while len(folder) < length:
            folder = os.path.join(folder, "f" * 60)
        os.makedirs(folder, exist_ok=True)
        return folder

    def test_the_held_archive_is_replaced(self):
        # 254 bytes of UTF-8, 85 characters: its ".tmp" passes 255 bytes, which Linux and a share on a Linux server
        # refuse (and Wine cuts short), though Windows counts only 89 characters.
        long_name = "J" + "\u65e5" * 83 + ".zip"
        unique = r"\.[a-z0-9]{6}\.tmp$"
        cases = [
            ("a plain name", "job.zip", False, None, re.escape("job.zip.tmp") + "$"),
            ("a name outside ASCII", "J\u00f6b \u65e5\u672c \U0001f426.zip", False, None, None),
            ("beside a user's own .tmp file", "job.zip", True, None, re.escape("job.zip") + unique),
            ("outside ASCII, beside a user's .tmp", "J\u00f6b \u65e5\u672c.zip", True, None,
             re.escape("J\u00f6b \u65e5\u672c.zip") + unique),
            ("a path past 300 characters given with '/'", "job.zip", False, 300, re.escape("job.zip.tmp") + "$"),
            # Cut to 244 bytes, whole characters, so that the unique name fits 255.
            ("a name whose .tmp passes 255 bytes", long_name, False, None, re.escape(long_name[:82]) + unique),
        ]
        for label, name, users_file, path_length, temporary_name in cases:
            with self.subTest(label):
                folder = self.deep_folder(path_length) if path_length else self.folder
                path = os.path.join(folder, name)
                write(path, b"the job as it was")
                users = path + ".tmp"
                if users_file:
                    write(users, b"the user's own file")
                given = as_given_by_qt(path) if path_length else path
                temporary, outcome, held = self.replace(path, "the converted job", given=given)
                self.assertEqual((outcome, held), ("replaced ", "held the job as it was"))
                self.assertEqual(read(path), b"the converted job")
                self.assertRegex(temporary, "^" + (temporary_name or re.escape(name + ".tmp") + "$"))
                if users_file:
                    self.assertEqual(read(users), b"the user's own file")
                    os.remove(users)
                self.assertEqual(os.listdir(folder), [name])
                os.remove(path)

    @unittest.skipIf(WINDOWS, "the replace gives a Windows file the job archive's security descriptor")
    def test_the_temporary_archive_is_its_owners_alone_until_the_replace(self):
        path = self.job()
        os.chmod(path, 0o666)
        seen = []
        temporary, outcome, _ = self.replace(
            path, "the converted job", lambda: seen.append(os.stat(os.path.join(self.folder, "job.zip.tmp")).st_mode))
        self.assertEqual(outcome, "replaced ")
        self.assertEqual(oct(seen[0] & 0o7777), oct(0o600))
        self.assertEqual(oct(os.stat(path).st_mode & 0o7777), oct(0o666))

    def test_a_change_made_while_held_is_kept(self):
        def replaced_by_another_file(path):
            other = path + ".other"
            write(other, b"another program's job")
            os.replace(other, path)
            return b"another program's job"

        def edited_in_place_with_its_time_set_back(path):
            status = os.stat(path)
            with open(path, "r+b") as f:
                f.write(b"THE")
            os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))
            return b"THE job as it was"

        def removed(path):
            os.remove(path)
            return None

        cases = [replaced_by_another_file, edited_in_place_with_its_time_set_back, removed]
        for change in cases:
            with self.subTest(change.__name__):
                path = self.job()
                left = []
                temporary, outcome, held = self.replace(path, "the converted job", lambda: left.append(change(path)))
                self.assertEqual(outcome, "changed")
                if left[0] is None:
                    self.assertEqual(os.listdir(self.folder), [])
                else:
                    self.assertEqual(read(path), left[0])
                    self.assertEqual(os.listdir(self.folder), ["job.zip"])
                    os.remove(path)


class KillTest(JobFileTest):
    KILLS = 200
    # Seconds over which the kills spread, from the probe's going on: about as long as its replace takes under
    # Wine, which goes through the backup name with a round trip to the Wine server at each call. Natively the
    # replace is over before the first kill lands, and the test shows only that the conversion is whole.
    SPREAD = 0.012 if WINDOWS else 0.001

    def test_a_kill_at_any_instant_of_the_replace_leaves_the_job_or_its_conversion_at_its_path(self):
        """The probe killed after a random delay once it goes on to the replace: before, inside or after it. What
        the path holds is recorded, then the next open puts right what was left, after which the path must hold
        the job or its conversion, and no backup is left beside it."""
        random.seed(26)
        path = os.path.join(self.folder, "job.zip")
        backup = path + ".dove-backup"
        seen = {"the job": 0, "its conversion": 0, "nothing, the job under its backup name": 0}
        for kill in range(self.KILLS):
            for name in os.listdir(self.folder):
                os.remove(os.path.join(self.folder, name))
            write(path, b"the job")
            probe = Held(self, "replace", path, "its conversion")
            self.assertEqual(probe.line(), "opened " + system_form(path))
            probe.line()
            probe.go_on()
            time.sleep(random.uniform(0, self.SPREAD))
            probe.process.send_signal(signal.SIGKILL)
            probe.process.wait(timeout=60)
            left = read(path).decode() if os.path.exists(path) else None
            if left is None:
                self.assertEqual(read(backup), b"the job", f"kill {kill}")
                seen["nothing, the job under its backup name"] += 1
            else:
                seen[left] += 1
            self.assertEqual(self.open_once(path), ["opened " + system_form(path)], f"kill {kill}")
            self.assertIn(read(path), (b"the job", b"its conversion"), f"kill {kill}")
            self.assertFalse(os.path.exists(backup), f"kill {kill}")
        print(f"{self.KILLS} kills; the path held: " + ", ".join(f"{what} {count}" for what, count in seen.items()),
              file=sys.stderr)


@unittest.skipUnless(WINDOWS, "sharing modes and access lists are Windows's")
class WindowsTest(JobFileTest):
    def test_a_holder_that_denies_deletion_leaves_the_job_as_it_was(self):
        path = self.job()
        holder = Held(self, "deny-deletion", path)
        self.assertEqual(holder.line(), "holding")
        try:
            probe = Held(self, "replace", path, "the converted job")
            self.assertEqual(probe.line(), "opened " + system_form(path))
            probe.line()
            probe.go_on()
            outcome, held = probe.release()
        finally:
            holder.release()
        self.assertEqual((outcome, held), ("io 13", "held the job as it was"))  # EACCES
        self.assertEqual(read(path), b"the job as it was")
        self.assertEqual(os.listdir(self.folder), ["job.zip"])

    def test_the_temporary_archive_is_its_owners_alone_until_the_replace_gives_it_the_jobs_access_list(self):
        path = self.job()
        result = subprocess.run([PROBE, "descriptors", path, "the converted job"], capture_output=True,
                                env=ENVIRONMENT, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout)
        lists = dict(line.split(" ", 1) for line in result.stdout.decode().splitlines())
        # Wine gives every file's list the system's entry, SY, beside the owner's.
        trustees = set(re.findall(r"\(A;[^;]*;[^;]*;[^;]*;[^;]*;([^)]*)\)", lists["temporary"]))
        owner = {trustee for trustee in trustees if trustee != "SY"}
        self.assertEqual(len(owner), 1, lists["temporary"])
        self.assertIn("WD", lists["job"])  # what the temporary archive must not have
        self.assertEqual(lists["replaced"], lists["job"])
        self.assertEqual(read(path), b"the converted job")


if __name__ == "__main__":
    unittest.main()
