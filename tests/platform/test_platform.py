"""The platform layer through platform_probe, a program started through the layer's own wide entry: its arguments,
its stack, the exclusive lock across processes and within one, the standard handle pointed at the null device, the
resources linked into it, whether a path names anything, the one abort, the local time, and the signal handler's wake channel. The same tests run the native probe and, in the cross build, the
Windows one under Wine."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

PROBE = os.environ["PLATFORM_PROBE"]
BLOB = os.environ["DOVE_CONSTANTS_BLOB"]
MANIFEST = os.environ["DOVE_MANIFEST"]
# The arguments come as UTF-8 on the POSIX side, and Wine turns them into the wide command line from the same.
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")
WINDOWS = os.environ.get("PLATFORM_PROBE_SYSTEM") == "Windows"
STACK_RESERVE = 9863168
RCDATA, MANIFEST_TYPE = 10, 24


def probe(*arguments, env=ENVIRONMENT, **options):
    return subprocess.run([PROBE, *arguments], capture_output=True, env=env, timeout=60, **options)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class EntryTest(unittest.TestCase):
    def test_arguments_arrive_whole(self):
        arguments = ["plain", "caf\u00e9", "\u65e5\u672c\u8a9e \u4f5c\u696d", "bird \U0001f426", "with  two spaces",
                     'a "quoted" word', "trailing backslash\\", ""]
        result = probe("arguments", *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().split("\n")[:-1], arguments)

    @unittest.skipIf(WINDOWS, "Wine decodes the command line itself")
    def test_undecodable_bytes_arrive_as_the_runtime_decodes_them(self):
        """The locale's characters decoded, any other byte as the lone surrogate the runtime's surrogateescape
        makes of it, which the probe prints as its three UTF-8 bytes."""
        argument = b"caf\xe9 \xff na\xc3\xafve"
        for locale, encoding in (("C.UTF-8", "utf-8"), ("C", "ascii")):
            with self.subTest(locale):
                result = probe("arguments", argument, env=dict(ENVIRONMENT, LC_ALL=locale))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode("utf-8", "surrogatepass"),
                                 argument.decode(encoding, "surrogateescape") + "\n")

    def test_main_stack_is_reserved(self):
        result = probe("stack")
        self.assertEqual(result.returncode, 0, result.stderr)
        reserve = int(result.stdout)
        self.assertTrue(reserve == -1 or reserve >= STACK_RESERVE, reserve)  # -1: no limit


class LockTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="platform-test-")
        self.addCleanup(os.rmdir, folder)
        self.path = os.path.join(folder, "job.zip")
        with open(self.path, "wb") as f:
            f.write(b"PK\5\6" + bytes(18))
        self.addCleanup(os.remove, self.path)

    def holder(self):
        """A probe holding the lock until its standard input is closed."""
        process = subprocess.Popen([PROBE, "lock", self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   env=ENVIRONMENT)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stdin.close)
        self.assertEqual(process.stdout.readline(), b"locked\n")
        return process

    def release(self, process):
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 0)

    def test_a_second_process_is_refused_until_the_first_ends(self):
        holder = self.holder()
        try:
            self.assertEqual(probe("lock", self.path, input=b"").stdout, b"held_elsewhere\n")
        finally:
            self.release(holder)
        self.assertEqual(probe("lock", self.path, input=b"").stdout, b"locked\n")

    def test_a_second_descriptor_of_the_same_process_is_refused(self):
        self.assertEqual(probe("lock", self.path, self.path, input=b"").stdout, b"locked\nheld_elsewhere\n")


class StandardHandleTest(unittest.TestCase):
    def test_output_handle_set_to_the_null_device(self):
        result = probe("null-output")
        self.assertEqual((result.returncode, result.stdout, result.stderr.strip()), (0, b"", b"written"))


class ResourceTest(unittest.TestCase):
    def test_resources_by_id_and_type(self):
        cases = [
            ("the constants blob", 3, RCDATA, read(BLOB)),
            ("the manifest", 1, MANIFEST_TYPE, read(MANIFEST)),
            ("an id that is not there", 4, RCDATA, None),
            ("the blob's id under another type", 3, MANIFEST_TYPE, None),
        ]
        for label, resource_id, resource_type, expected in cases:
            with self.subTest(label):
                result = probe("resource", str(resource_id), str(resource_type))
                if expected is None:
                    self.assertEqual((result.returncode, result.stdout), (3, b""))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, expected)


class PathExistsTest(unittest.TestCase):
    def test_what_a_path_names_is_there_whatever_its_characters(self):
        """The check the file dialog's choice goes through: a narrow stat() on Windows would miss every name outside
        the code page."""
        folder = tempfile.mkdtemp(prefix="platform-test-")
        self.addCleanup(shutil.rmtree, folder)
        names = ["job.zip", "J\u00f6b \u65e5\u672c.zip", "bird \U0001f426.zip"]
        for name in names:
            with open(os.path.join(folder, name), "wb"):
                pass
        cases = [(name, os.path.join(folder, name), "there") for name in names] + [
            ("a folder", folder, "there"),
            ("a name with nothing there", os.path.join(folder, "missing.zip"), "missing"),
            ("outside ASCII, nothing there", os.path.join(folder, "J\u00f6b missing.zip"), "missing"),
        ]
        result = probe("exists", *[path for _, path, _ in cases])
        self.assertEqual(result.returncode, 0, result.stderr)
        for (label, _, expected), line in zip(cases, result.stdout.decode().split("\n")):
            with self.subTest(label):
                self.assertEqual(line, expected)


class AbortTest(unittest.TestCase):
    def test_abort_keeps_what_was_written(self):
        result = probe("abort")
        self.assertEqual(result.stdout, b"reported")
        # A signal on POSIX systems; the C runtime's exit status 3 on Windows.
        self.assertIn(result.returncode, (-6, 3))


class LocalTimeTest(unittest.TestCase):
    def setUp(self):
        # A zone half an hour off the hour, for the probe and for this process alike, written so that the C library
        # and the Windows C runtime read it the same (the latter has no rules for summer time).
        zone = "XYZ-5:30"
        self.environment = dict(ENVIRONMENT, TZ=zone)
        self.addCleanup(self.restore_zone, os.environ.get("TZ"))
        os.environ["TZ"] = zone
        time.tzset()

    def restore_zone(self, zone):
        if zone is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = zone
        time.tzset()

    def test_the_local_time_of_a_moment(self):
        # 1970, a leap day, a day in 2024, the last second of 2099.
        for moment in [0, 951782400, 1715949296, 4102444799]:
            with self.subTest(moment=moment):
                result = subprocess.run([PROBE, "local-time", str(moment)], capture_output=True,
                                        env=self.environment, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                local = time.localtime(moment)
                expected = time.strftime("%Y-%m-%d %H:%M:%S", local) + f" {(local.tm_wday + 1) % 7} {local.tm_yday - 1}"
                self.assertEqual(result.stdout.decode().strip(), expected)


class WakeChannelTest(unittest.TestCase):
    def test_bytes_written_wake_the_read_end_and_neither_end_blocks(self):
        result = probe("wake")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().strip(), "3 0 full")


if __name__ == "__main__":
    unittest.main()
