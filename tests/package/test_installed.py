"""The Debian package, installed on this machine and tried as its user would:
the program started through PATH from a folder of the user's, an archive on
its command line, its usual options; then the package purged, leaving
nothing of what it installed.

Run by tools/package_test.sh, which builds the package first:
    DOVE_PACKAGE=dove_VERSION_amd64.deb /usr/bin/python3.11 -m unittest -v test_installed
The module installs and purges the package (as root, or through sudo);
DOVE_PACKAGE_RECORD names a folder that keeps the installed file list.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import job_archives as jobs  # noqa: E402

PACKAGE = os.path.abspath(os.environ["DOVE_PACKAGE"])
RECORD = os.environ.get("DOVE_PACKAGE_RECORD")
PROGRAM_FOLDER = "/usr/lib/dove"
NO_DISPLAY = "dove: no display: start Dove from a desktop session, or under xvfb-run\n"
WITHOUT_DISPLAY = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
# What dpkg listed once the package was installed, for the purge's check.
INSTALLED = []


def as_root(command):
    return command if os.geteuid() == 0 else ["sudo", *command]


def apt_get(*arguments):
    subprocess.run(as_root(["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", *arguments]), check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL)


def user_environment(**changes):
    """The environment of a user's session, less its display: a private
    runtime folder, as a session has one, keeps Qt quiet."""
    env = {name: value for name, value in os.environ.items() if name not in WITHOUT_DISPLAY}
    env.update(changes)
    return env


def description_in(path):
    """The job description in the archive at `path`, or None while the
    archive is being replaced."""
    try:
        with zipfile.ZipFile(path) as archive:
            return json.loads(archive.read("pcbj.info"))
    except (OSError, KeyError, ValueError, zipfile.BadZipFile):
        return None


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        apt_get("install", "--no-install-recommends", PACKAGE)
        listing = subprocess.run(["dpkg", "-L", "dove"], check=True, capture_output=True, text=True).stdout
        INSTALLED[:] = listing.splitlines()
        if RECORD:
            with open(os.path.join(RECORD, "dpkg-L.txt"), "w", encoding="utf-8") as f:
                f.write(listing)
        cls.version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "dove"], check=True,
                                     capture_output=True, text=True).stdout
        cls.home = tempfile.TemporaryDirectory(prefix="dove-user-")
        cls.runtime = os.path.join(cls.home.name, "runtime")
        os.mkdir(cls.runtime, 0o700)

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def folder(self):
        return tempfile.mkdtemp(dir=self.home.name)

    def test_the_program_on_path_is_a_link_to_its_folder(self):
        self.assertEqual(shutil.which("dove"), "/usr/bin/dove")
        self.assertEqual(os.path.realpath("/usr/bin/dove"), os.path.join(PROGRAM_FOLDER, "dove"))
        for name in ("dove", "UI_Main.py", "pywin32_bootstrap.py", "dove.py"):
            self.assertIn(os.path.join(PROGRAM_FOLDER, name), INSTALLED)

    def test_archives_on_the_command_line_are_converted_and_a_traceback_quotes_the_installed_text(self):
        folder = self.folder()
        archive = jobs.write_archive(os.path.join(folder, "job.zip"), jobs.standard_members())
        with open(os.path.join(folder, "not a zip.zip"), "w") as f:
            f.write("plain text")
        converted = jobs.converted(jobs.job_description())
        both = ["job.zip", "not a zip.zip"]
        # Started through PATH, as a shell or the menu entry starts it, from
        # the folder that holds the archives; the one that is no ZIP comes
        # first, so that its traceback is out when the job archive is done.
        process = subprocess.Popen(["dove", both[1], both[0]], cwd=folder, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE,
                                   env=user_environment(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.runtime))
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 60
        while process.poll() is None and time.monotonic() < deadline:
            if description_in(archive) == converted and sorted(os.listdir(folder)) == both:
                break
            time.sleep(0.05)
        if process.poll() is not None:
            self.fail("dove ended before it converted: %s" % process.communicate()[1].decode())
        # Ctrl+C, as a user ends a program started from a console.
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=30)
        err = err.decode()
        self.assertEqual(process.returncode, 130, err)
        self.assertEqual(description_in(archive), converted)
        self.assertEqual(sorted(os.listdir(folder)), both)
        # The code objects name the installed text, which the traceback
        # quotes: a build for the build tree would name a file not there.
        self.assertIn('  File "%s/dove.py", line ' % PROGRAM_FOLDER, err)
        self.assertIn("    with BusyWindow(), HeldArchive(file_path[0]) as archive:", err)
        self.assertIn("zipfile.BadZipFile: File is not a zip file", err)

    def test_command_line_answers(self):
        # Each without a display: an answer that tried to open a window would
        # end in Qt's abort instead.
        cases = [
            (["--help"], 0, "Usage: dove [OPTION]... [ARCHIVE]...\n", ""),
            (["--version"], 0, "dove %s\n" % self.version, ""),
            (["--no-such-option"], 2, "", "dove: unrecognized option '--no-such-option'\nUsage: dove"),
            (["job.zip"], 1, "", NO_DISPLAY),
        ]
        for arguments, status, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                result = subprocess.run(["dove", *arguments], cwd=self.folder(), capture_output=True, text=True,
                                        env=user_environment(XDG_RUNTIME_DIR=self.runtime), timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stdout.startswith(stdout) and bool(result.stdout) == bool(stdout),
                                result.stdout)
                self.assertTrue(result.stderr.startswith(stderr) and bool(result.stderr) == bool(stderr),
                                result.stderr)


class Purged(unittest.TestCase):
    def test_nothing_it_installed_is_left(self):
        apt_get("purge", "dove")
        self.assertIn("/usr/bin/dove", INSTALLED, "the package was never installed")
        # A folder of the list stays when another package has it too; the
        # list begins with the root, "/.".
        left = [path for path in INSTALLED if path != "/." and os.path.lexists(path) and not (
            os.path.isdir(path) and subprocess.run(["dpkg-query", "-S", path], capture_output=True).returncode == 0)]
        self.assertEqual(left, [])
        # The byte-compiled modules, made on installation, went with it.
        self.assertFalse(os.path.lexists(PROGRAM_FOLDER))


def load_tests(loader, tests, pattern):
    """The purge comes last, after the installed program is tried."""
    return unittest.TestSuite([loader.loadTestsFromTestCase(Installed), loader.loadTestsFromTestCase(Purged)])


if __name__ == "__main__":
    unittest.main()
