"""Start-up of the launcher, seen from outside the process."""
import json
import os
import signal
import subprocess
import tempfile
import unittest

from harness import (CONSTANTS_BLOB, EXECUTABLE, MODULE_SOURCE_PATH, PROBE, RUNTIME_EXECUTABLE,
                     RUNTIME_HOME, Install, driver)


class ProbeCase(unittest.TestCase):
    def setUp(self):
        self.install = Install(PROBE)
        self.addCleanup(self.install.cleanup)

    def record(self, *extra_args, **run_args):
        self.install.copy_module("dove_probe", driver("record_state"))
        out = self.install.file("state.json")
        result = self.install.run(out, *extra_args, **run_args)
        self.assertEqual(result.returncode, 0, (result.stderr or b"").decode())
        with open(out) as f:
            return json.load(f), result


class StartUpState(ProbeCase):
    def test_state_after_start_up(self):
        state, result = self.record("a b", "--help", "-c", "ünï")
        self.assertEqual(state["argv"],
                         [self.install.path, self.install.file("state.json"), "a b", "--help", "-c", "ünï"])
        self.assertEqual(state["path0"], self.install.dir)
        # Index 2 when installed; a .pth file run by site (setuptools' shim on
        # Debian) may put a finder of its own in front.
        shims = ["DistutilsMetaFinder"]
        self.assertEqual([f for f in state["meta_path"] if f not in shims],
                         ["BuiltinImporter", "FrozenImporter", "torvex_module_loader", "PathFinder"])
        self.assertEqual(state["no_site"], 0)
        self.assertEqual(state["executable"], RUNTIME_EXECUTABLE)
        self.assertEqual(state["prefixes"], [RUNTIME_HOME] * 4)
        self.assertTrue(state["site_imported"])
        self.assertIn("/usr/lib/python3/dist-packages", state["dist_packages"])
        self.assertFalse(state["types_patch_module"])
        self.assertEqual(state["main_name"], "__main__")
        self.assertEqual(state["main_globals"],
                         ["__doc__", "__loader__", "__name__", "__package__", "__spec__"])
        self.assertEqual(state["builtins_class"], "compiled_module")
        self.assertEqual(state["getgeneratorstate"], "builtin_function_or_method")
        self.assertEqual(state["coroutine"], "builtin_function_or_method")
        self.assertEqual(state["generator_wrapper"], "GeneratorWrapperEnhanced")

    def test_started_through_path_or_a_link_finds_the_modules_beside_it(self):
        # A shell or a menu entry finds the program on PATH (argv[0] is then a
        # bare name), or starts it through a link in another folder.
        self.install.copy_module("dove_probe", driver("record_state"))
        elsewhere = tempfile.TemporaryDirectory(prefix="dove-e2e-elsewhere-")
        self.addCleanup(elsewhere.cleanup)
        link = os.path.join(elsewhere.name, "dove-link")
        os.symlink(self.install.path, link)
        out = self.install.file("state.json")
        for started_as, search in ((os.path.basename(self.install.path), self.install.dir), (link, "/usr/bin")):
            with self.subTest(started_as=started_as):
                result = subprocess.run([started_as, out, "--", "x"], cwd=elsewhere.name, capture_output=True,
                                        env=dict(os.environ, PATH=search), timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                with open(out) as f:
                    state = json.load(f)
                self.assertEqual(state["argv"], [started_as, out, "--", "x"])
                self.assertEqual(state["path0"], self.install.dir)

    def test_python_code_sees_the_module_frame_and_its_line(self):
        state, _ = self.record()
        self.assertEqual(state["caller"], ["<module>", MODULE_SOURCE_PATH, 1])

    def test_valid_standard_streams_are_left_alone(self):
        state, result = self.record()
        self.assertEqual([s["name"] for s in state["streams"]], ["<stdin>", "<stdout>", "<stderr>"])
        self.assertIn(b"console output goes somewhere without error", result.stdout)

    def test_closed_streams_become_null_device_streams(self):
        def close_standard_descriptors():
            for fd in (0, 1, 2):
                os.close(fd)
        state, _ = self.record(preexec_fn=close_standard_descriptors, capture_output=False)
        stdin, stdout, stderr = state["streams"]
        self.assertEqual((stdin["type"], stdin["encoding"], stdin["line_buffering"], stdin["name"]),
                         ("TextIOWrapper", "utf-8", True, "/dev/null"))
        for out in (stdout, stderr):
            self.assertEqual((out["type"], out["encoding"], out["write_through"], out["name"]),
                             ("TextIOWrapper", "utf-8", True, "/dev/null"))
        self.assertEqual(state["fd_targets"], ["/dev/null", "/dev/null"])


class ExitStatus(ProbeCase):
    def run_module(self, source):
        self.install.add_module("dove_probe", source)
        return self.install.run()

    def test_system_exit_codes(self):
        cases = [("0", 0, b""), ("3", 3, b""), ("None", 0, b""), ("'x'", 1, b"x\n")]
        for code, status, stderr in cases:
            with self.subTest(code=code):
                result = self.run_module("raise SystemExit(%s)\n" % code)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr, stderr)

    def test_other_exception_prints_traceback_and_exits_1(self):
        result = self.run_module("raise ValueError('boom')\n")
        self.assertEqual(result.returncode, 1)
        err = result.stderr.decode()
        self.assertTrue(err.startswith("Traceback (most recent call last):\n"), err)
        self.assertIn('  File "%s", line 1, in <module>\n' % MODULE_SOURCE_PATH, err)
        self.assertIn("dove_probe.py", err)
        self.assertTrue(err.endswith("ValueError: boom\n"), err)

    def test_leading_import_machinery_entries_are_dropped(self):
        # Importing a compiled module whose body fails leaves the import
        # machinery's frames in front of the body's own entry.
        result = self.run_module("bare_import = 'dove_probe_failing'\n")
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[0], "Traceback (most recent call last):")
        self.assertEqual(lines[1], '  File "%s", line 7, in <module>' % MODULE_SOURCE_PATH)
        self.assertEqual(lines[-1], "RuntimeError: compiled module body failed")

    def test_missing_probe_module_fails_at_its_line(self):
        result = self.install.run()
        self.assertEqual(result.returncode, 1)
        err = result.stderr.decode()
        self.assertIn('  File "%s", line 1, in <module>\n' % MODULE_SOURCE_PATH, err)
        self.assertTrue(err.endswith("ModuleNotFoundError: No module named 'dove_probe'\n"), err)


class ConstantsBlob(unittest.TestCase):
    def setUp(self):
        self.install = Install(EXECUTABLE)
        self.addCleanup(self.install.cleanup)

    def test_damaged_constants_blob_aborts(self):
        with open(CONSTANTS_BLOB, "rb") as f:
            blob = f.read()
        with open(self.install.path, "rb") as f:
            image = bytearray(f.read())
        offset = image.find(blob)
        self.assertGreaterEqual(offset, 0, "blob not found in the executable")
        for name, position in (("check value", 0), ("section area", 8 + len(blob) // 2)):
            with self.subTest(byte=name):
                damaged = bytearray(image)
                damaged[offset + position] ^= 0x01
                with open(self.install.path, "wb") as f:
                    f.write(damaged)
                result = self.install.run()
                self.assertEqual(result.returncode, -signal.SIGABRT)
                self.assertEqual(result.stdout, b"Error, corrupted constants object\n")


class Linkage(unittest.TestCase):
    """The executable exports the runtime's symbols to extension modules and
    nothing of its own C++ code or of a C++ runtime: Qt and ICU bind to the
    one shared libstdc++ of the process."""

    def test_exports_only_the_runtime(self):
        for executable in (EXECUTABLE, PROBE):
            with self.subTest(executable=os.path.basename(executable)):
                listing = subprocess.run(["nm", "-D", "--defined-only", executable], capture_output=True,
                                         text=True, check=True).stdout
                names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
                self.assertIn("Py_Initialize", names)
                self.assertFalse({"_Znwm", "_Znam", "_ZdlPv", "__gxx_personality_v0"} & set(names))
                # A versioned name is libstdc++'s own data, copied by the linker, not a definition of ours.
                self.assertEqual([name for name in names if name.startswith("_Z") and "@" not in name], [])


if __name__ == "__main__":
    unittest.main()
