"""The program's command line as GNU programs read theirs: answered before any
window opens, and handed on as it was given when the program starts."""
import os
import unittest

from harness import DrivenCase, ProgramInstall, driver

VERSION = os.environ["DOVE_VERSION"]
NO_DISPLAY = "dove: no display: start Dove from a desktop session, or under xvfb-run\n"
# No window could open here: an answer that tried to open one would end in
# Qt's abort instead.
WITHOUT_DISPLAY = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}


class Answered(unittest.TestCase):
    """Command lines that end the program at once: arguments, environment,
    exit status, and how stdout and stderr begin (empty: nothing at all)."""
    CASES = [
        (["--help"], {}, 0, "Usage: dove [OPTION]... [ARCHIVE]...\n", ""),
        (["-h", "job.zip"], {}, 0, "Usage: dove", ""),
        (["job.zip", "--version"], {}, 0, "dove %s\n" % VERSION, ""),
        (["--no-such-option"], {}, 2, "", "dove: unrecognized option '--no-such-option'\nUsage: dove"),
        (["job.zip", "-x"], {}, 2, "", "dove: unrecognized option '-x'\nUsage: dove"),
        (["-style"], {}, 2, "", "dove: option '-style' requires a value\nUsage: dove"),
        (["job.zip"], {}, 1, "", NO_DISPLAY),
        ([], {"QT_QPA_PLATFORM": "xcb"}, 1, "", NO_DISPLAY),
        ([], {"QT_QPA_PLATFORM": "wayland;xcb"}, 1, "", NO_DISPLAY),
        (["-platform", "xcb"], {"QT_QPA_PLATFORM": "offscreen"}, 1, "", NO_DISPLAY),
        # After "--", an option is an archive's name.
        (["--", "--help"], {}, 1, "", NO_DISPLAY),
    ]

    def test_answers(self):
        install = ProgramInstall(driven=False)
        self.addCleanup(install.cleanup)
        for arguments, changes, status, stdout, stderr in self.CASES:
            with self.subTest(arguments=arguments, environment=changes):
                result = install.run(*arguments, env={**WITHOUT_DISPLAY, **changes}, timeout=30)
                out, err = result.stdout.decode(), result.stderr.decode()
                self.assertEqual(result.returncode, status, err)
                self.assertTrue(out.startswith(stdout) and bool(out) == bool(stdout), out)
                self.assertTrue(err.startswith(stderr) and bool(err) == bool(stderr), err)


class Started(DrivenCase):
    """Command lines that start the program, without a display where the
    platform needs none: the window opens and closes as a user closes it."""
    CASES = [
        (["-platform", "offscreen"], {}),
        (["--platform", "offscreen", "-style", "fusion", "--style=fusion", "-reverse"], {}),
        (["-"], {"QT_QPA_PLATFORM": "offscreen"}),
        (["--", "-h", "--version"], {"QT_QPA_PLATFORM": "minimal"}),
    ]

    def test_starts(self):
        for arguments, changes in self.CASES:
            with self.subTest(arguments=arguments, environment=changes):
                install = ProgramInstall()
                self.addCleanup(install.cleanup)
                self.ended_well(*install.drive(driver("nothing"), *arguments, env={**WITHOUT_DISPLAY, **changes}))


if __name__ == "__main__":
    unittest.main()
