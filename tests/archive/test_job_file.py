"""The job file's steps through job_file_probe: the lock through the job file refused to a second process, what
opening refuses, the held archive replaced (the path shows the new file, the held descriptor still reads the old
one) under plain and non-ASCII names and beside a user's own "<name>.tmp", and a change made by another program
while the archive is held, which the replace leaves as it is. The same tests run the native probe and, in the cross
build, the Windows one under Wine, where Linux's own calls play the other program."""

import os
import re
import shutil
import subprocess
import tempfile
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
    def replace(self, path, text, meanwhile=lambda: None):
        """The probe's replace of `path` by `text`, `meanwhile` called while it holds the archive and its
        temporary archive is written; returns the temporary archive's name and the probe's last two lines."""
        probe = Held(self, "replace", path, text)
        self.assertEqual(probe.line(), "opened " + system_form(path))
        temporary = probe.line()
        self.assertTrue(temporary.startswith("temporary "), temporary)
        meanwhile()
        probe.go_on()
        outcome, held = probe.release()
        return os.path.basename(temporary.split(" ", 1)[1].replace("\\", "/")), outcome, held

    def test_the_held_archive_is_replaced(self):
        cases = [
            ("a plain name", "job.zip", False),
            ("a name outside ASCII", "J\u00f6b \u65e5\u672c \U0001f426.zip", False),
            ("beside a user's own .tmp file", "job.zip", True),
            ("outside ASCII, beside a user's .tmp", "J\u00f6b \u65e5\u672c.zip", True),
        ]
        for label, name, users_file in cases:
            with self.subTest(label):
                path = self.job(name, b"the job as it was")
                users = path + ".tmp"
                if users_file:
                    write(users, b"the user's own file")
                temporary, outcome, held = self.replace(path, "the converted job")
                self.assertEqual((outcome, held), ("replaced ", "held the job as it was"))
                self.assertEqual(read(path), b"the converted job")
                if users_file:
                    self.assertRegex(temporary, "^" + re.escape(name) + r"\.[a-z0-9]{6}\.tmp$")
                    self.assertEqual(read(users), b"the user's own file")
                    os.remove(users)
                else:
                    self.assertEqual(temporary, name + ".tmp")
                self.assertEqual(os.listdir(self.folder), [name])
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


if __name__ == "__main__":
    unittest.main()
