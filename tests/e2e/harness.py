"""Starting the built executables as a user would, in a folder of their own."""
import json
import keyword
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

EXECUTABLE = os.environ["DOVE_EXECUTABLE"]
PROBE = os.environ["DOVE_PROBE"]
CONSTANTS_BLOB = os.environ["DOVE_CONSTANTS_BLOB"]
MODULE_SOURCE_PATH = os.environ["DOVE_MODULE_SOURCE_PATH"]
RUNTIME_EXECUTABLE = os.environ["DOVE_RUNTIME_EXECUTABLE"]
RUNTIME_HOME = os.environ["DOVE_RUNTIME_HOME"]

SOURCE_LINES = os.environ["DOVE_SOURCE_LINES"]

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVERS = os.path.join(HERE, "drivers")


def driver(name):
    """The file of tests/e2e/drivers that holds `name`: Python that a test
    runs inside the program (a driver), or puts beside it as a module."""
    return os.path.join(DRIVERS, name + ".py")


def line_of(name, text):
    """The number of the first line of driver file `name` that holds `text`,
    as a traceback names it."""
    with open(driver(name), encoding="utf-8") as f:
        return next(number for number, line in enumerate(f, 1) if text in line)


def read_source_lines(path=SOURCE_LINES):
    """The module's source lines as the program names them: LINE.save_data.copy_member.
    The build reads them from the marks in app/dove.py (tools/module_text.py)."""
    with open(path, encoding="utf-8") as f:
        functions = json.load(f)
    # The run button's function is <lambda>; its lines are LINE.lambda_ here.
    return type("SourceLines", (), {name + "_" * keyword.iskeyword(name): type(name, (), lines)
                                    for name, lines in functions.items()})


LINE = read_source_lines()


def source_line(number):
    """Line `number` of the module's text, as a traceback shows it."""
    with open(MODULE_SOURCE_PATH, encoding="utf-8") as f:
        return f.read().splitlines()[number - 1].strip()


class Install:
    """A copy of an executable in a fresh folder, with modules beside it."""

    def __init__(self, executable):
        self._dir = tempfile.TemporaryDirectory(prefix="dove-e2e-")
        self.dir = self._dir.name
        self.path = os.path.join(self.dir, os.path.basename(executable))
        shutil.copy2(executable, self.path)

    def add_module(self, name, source):
        with open(os.path.join(self.dir, name + ".py"), "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(source))

    def copy_module(self, name, path):
        """Puts the file at `path` beside the executable as module `name`."""
        shutil.copy2(path, os.path.join(self.dir, name + ".py"))

    def file(self, name):
        return os.path.join(self.dir, name)

    def run(self, *args, env=None, timeout=60, **kwargs):
        """Runs the executable in its folder; a variable of `env` set to None
        is left out of its environment."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env = {name: value for name, value in full_env.items() if value is not None}
        kwargs.setdefault("capture_output", True)
        return subprocess.run([self.path, *args], env=full_env, timeout=timeout, cwd=self.dir,
                              **kwargs)

    def cleanup(self):
        self._dir.cleanup()


FORM_MODULE = os.environ.get("DOVE_FORM_MODULE")
BOOTSTRAP_MODULE = os.environ.get("DOVE_BOOTSTRAP_MODULE")
WINDOW_SUPPORT = os.path.join(HERE, "window")


class ProgramInstall(Install):
    """The program as it is shipped: dove with the form module and the
    bootstrap stand-in beside it. With `driven`, the form module is the test
    suite's stand-in, which builds the real form under it and then runs the
    test's driver (the module dove_driver) inside the event loop."""

    def __init__(self, driven=True, form=True, bootstrap=True):
        super().__init__(EXECUTABLE)
        if bootstrap:
            shutil.copy2(BOOTSTRAP_MODULE, self.file("pywin32_bootstrap.py"))
        if form and driven:
            shutil.copy2(FORM_MODULE, self.file("dove_real_form.py"))
            shutil.copy2(os.path.join(WINDOW_SUPPORT, "driven_form.py"), self.file("UI_Main.py"))
            shutil.copy2(os.path.join(WINDOW_SUPPORT, "dove_testing.py"), self.file("dove_testing.py"))
        elif form:
            shutil.copy2(FORM_MODULE, self.file("UI_Main.py"))
        self.report_path = self.file("report.json")

    def add_driver(self, driver, report=None):
        """Puts the driver file `driver` beside dove as its driver; returns
        the environment in which dove runs it offscreen and writes its report
        to `report` (report_path by default)."""
        self.copy_module("dove_driver", driver)
        return {"QT_QPA_PLATFORM": "offscreen", "DOVE_TEST_DRIVER": driver,
                "DOVE_TEST_REPORT": report or self.report_path}

    def drive(self, driver, *args, env=None, timeout=60, **kwargs):
        """Runs dove offscreen with the driver file `driver`; returns the
        process result and the driver's report."""
        full_env = self.add_driver(driver)
        full_env.update(env or {})
        result = self.run(*args, env=full_env, timeout=timeout, **kwargs)
        report = None
        if os.path.exists(self.report_path):
            with open(self.report_path, encoding="utf-8") as f:
                report = json.load(f)
        return result, report


def failing_calls_environment(install):
    """The program with failing_calls.c preloaded, inert until a case arms it."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"LD_PRELOAD": os.environ["DOVE_FAILING_CALLS"], "DOVE_TEST_FAIL_FLAG": install.file("fail-flag"),
            # The sanitizers' runtime need not come first when a test library is preloaded.
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


def shows_path(label, path):
    """Whether the label's text is `path`, whole or with its middle elided to
    "…" (the beginning and the end kept)."""
    if label == path:
        return True
    head, mark, tail = label.partition("\N{HORIZONTAL ELLIPSIS}")
    return bool(mark) and path.startswith(head) and path.endswith(tail) and len(head) + len(tail) < len(path)


class DrivenCase(unittest.TestCase):
    """Runs the program with a driver and checks that the run ended as it
    should: a report without a driver error, and exit status 0 after the
    driver closed the window, as a user would."""

    def drive(self, driver, install=None, *args, **run_args):
        install = install or ProgramInstall()
        self.addCleanup(install.cleanup)
        return self.ended_well(*install.drive(driver, *args, **run_args))

    def ended_well(self, result, report):
        """The checks of drive() on a run made elsewhere: `result` and
        `report` as ProgramInstall.drive returns them."""
        self.stderr = result.stderr.decode()
        self.assertIsNotNone(report, self.stderr)
        self.assertNotIn("driver_error", report, report.get("driver_error"))
        self.assertEqual(result.returncode, 0, self.stderr)
        return report

    def assertShowsPath(self, label, path):
        self.assertTrue(shows_path(label, path), "the label shows %r for %r" % (label, path))
