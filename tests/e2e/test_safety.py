"""A job archive is never left damaged or mixed: two conversions of one
archive at once, an archive replaced while it is converted, permissions and
owner, links, and paths that are not regular files."""
import json
import os
import pwd
import shutil
import stat
import subprocess
import time
import unittest
import zipfile

import job_archives as jobs
from harness import DrivenCase, ProgramInstall, driver, failing_calls_environment

SAVED = "the data saved succesfully"
STRANGE = "strange file version.... ( no Recipe parameter in info file)"
BUSY = "the job archive is being converted elsewhere; try again when that is done"
CHANGED = "the job archive changed while it was being converted; nothing was written"
NOT_REGULAR = "the job archive is not a regular file; nothing was converted"
WRITE_PROTECTED = "the job archive is write-protected; nothing was converted"
TOO_LARGE = "the job description is larger than 256 MiB; nothing was converted"
WOULD_CHANGE = "the job description would change at %s; nothing was written"
CANNOT_KEEP = "the number at %s cannot be kept exactly; nothing was written"

CONVERT = driver("convert")


def write_plan(install, cases, **extra):
    path = install.file("plan-%d.json" % extra.get("me", 0))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(dict(cases=cases, **extra), f)
    return path


def description_of(path):
    with zipfile.ZipFile(path) as archive:
        self_check = archive.testzip()
        assert self_check is None, self_check
        return json.loads(archive.read("pcbj.info"))


def job_archive(path, description=None, images=3):
    description = jobs.job_description() if description is None else description
    members = jobs.standard_members(description)
    members += [jobs.member("layers/extra-%05d.png" % i, jobs.image(i, 2000)) for i in range(images)]
    jobs.write_archive(path, members)
    return description


class ConvertCase(DrivenCase):
    def convert(self, install, cases, **run_args):
        report = self.drive(CONVERT, install, write_plan(install, cases), timeout=60,
                            env=failing_calls_environment(install), **run_args)
        return report["outcomes"]


class TwoConversionsAtOnce(ConvertCase):
    ROUNDS = 12

    def start(self, install, plan):
        report = install.file("report-%s.json" % os.path.basename(plan))
        env = dict(os.environ, **install.add_driver(CONVERT, report))
        process = subprocess.Popen([install.path, plan], cwd=install.dir, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        return process, report

    def test_one_converts_the_other_is_refused_and_the_archive_stays_whole(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        descriptions, paths = [], []
        for index in range(self.ROUNDS):
            paths.append(install.file("job-%02d.zip" % index))
            descriptions.append(job_archive(paths[-1], images=400))
        cases = [{"path": path} for path in paths]
        barrier = install.file("barrier")
        runs = [self.start(install, write_plan(install, cases, barrier=barrier, me=me)) for me in (0, 1)]
        outcomes = []
        for process, report in runs:
            out, err = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, err.decode())
            with open(report, encoding="utf-8") as f:
                recorded = json.load(f)
            self.assertNotIn("driver_error", recorded, recorded.get("driver_error"))
            outcomes.append(recorded["outcomes"])
        for index, path in enumerate(paths):
            with self.subTest(round=index):
                pair = sorted([outcomes[0][index], outcomes[1][index]])
                self.assertEqual(pair.count(SAVED), 1, pair)
                self.assertIn((pair[0] if pair[1] == SAVED else pair[1]).split("\n")[0], (BUSY, STRANGE))
                self.assertEqual(description_of(path), jobs.converted(descriptions[index]))
                self.assertFalse(os.path.lexists(path + ".tmp"))


class ArchiveChangedMeanwhile(ConvertCase):
    """Another program's file or edit always wins over the conversion."""

    def test_the_other_programs_file_or_edit_stays_and_nothing_is_written(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        for name in ("swapped", "edited", "swapped-late"):
            job_archive(install.file(name + ".zip"))
        replacing = {}
        for name in ("swapped", "swapped-late"):
            job_archive(install.file(name + "-other.zip"), jobs.job_description(Name="another job"))
            with open(install.file(name + "-other.zip"), "rb") as f:
                replacing[name] = f.read()
        cases = [{"path": install.file("swapped.zip"), "swap": install.file("swapped-other.zip")},
                 {"path": install.file("edited.zip"), "edit": True},
                 {"path": install.file("swapped-late.zip"), "swap_late": install.file("swapped-late-other.zip")}]
        with open(install.file("edited.zip"), "rb") as f:
            edited = bytearray(f.read())
        edited[len(edited) // 2] ^= 0xFF
        replacing["edited"] = bytes(edited)
        outcomes = self.convert(install, cases)
        self.assertEqual(outcomes, [CHANGED] * 3)
        for name, content in replacing.items():
            with self.subTest(case=name):
                with open(install.file(name + ".zip"), "rb") as f:
                    self.assertEqual(f.read(), content)
        self.assertEqual([n for n in os.listdir(install.dir) if n.endswith(".tmp")], [])


class FileAttributes(ConvertCase):
    def test_permissions_and_owner_are_kept(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        modes = {"private.zip": 0o600, "group.zip": 0o640}
        if os.geteuid() == 0:
            # Root may write any file, and keeps converting read-only ones.
            modes["read-only.zip"] = 0o444
        owner = (4242, 4343) if os.geteuid() == 0 else None
        for name, mode in modes.items():
            job_archive(install.file(name))
            os.chmod(install.file(name), mode)
        if owner:
            os.chown(install.file("private.zip"), *owner)
        outcomes = self.convert(install, [{"path": install.file(name)} for name in modes])
        self.assertEqual(outcomes, [SAVED] * len(modes))
        for name, mode in modes.items():
            with self.subTest(archive=name):
                self.assertEqual(stat.S_IMODE(os.stat(install.file(name)).st_mode), mode)
        if owner:
            status = os.stat(install.file("private.zip"))
            self.assertEqual((status.st_uid, status.st_gid), owner)

    def test_what_the_user_may_not_write_is_refused_and_stays(self):
        """A read-only archive, and as root also another user's archive in a
        folder the user may write, converted by a user who is not root."""
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        job_archive(install.file("read-only.zip"))
        os.chmod(install.file("read-only.zip"), 0o444)
        names = ["read-only.zip"]
        run_as = {}
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            run_as = {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}
            job_archive(install.file("another-owner.zip"))
            os.chmod(install.file("another-owner.zip"), 0o644)
            names.append("another-owner.zip")
            os.chown(install.file("read-only.zip"), user.pw_uid, user.pw_gid)
            # The folder is the user's; the other archive stays root's.
            for name in os.listdir(install.dir):
                if name not in names:
                    os.chown(install.file(name), user.pw_uid, user.pw_gid)
            os.chown(install.dir, user.pw_uid, user.pw_gid)
            os.mkdir(install.file("runtime"), 0o700)
            os.chown(install.file("runtime"), user.pw_uid, user.pw_gid)
            run_as["env_extra"] = {"XDG_RUNTIME_DIR": install.file("runtime")}
        before = {}
        for name in names:
            with open(install.file(name), "rb") as f:
                before[name] = (f.read(), os.stat(install.file(name)))
        env_extra = run_as.pop("env_extra", {})
        report = self.drive(CONVERT, install, write_plan(install, [{"path": install.file(n)} for n in names]),
                            timeout=60, env=dict(failing_calls_environment(install), **env_extra), **run_as)
        self.assertEqual(report["outcomes"], [WRITE_PROTECTED] * len(names))
        for name, (content, status) in before.items():
            with self.subTest(archive=name):
                with open(install.file(name), "rb") as f:
                    self.assertEqual(f.read(), content)
                now = os.stat(install.file(name))
                self.assertEqual((now.st_ino, now.st_uid, now.st_mode), (status.st_ino, status.st_uid, status.st_mode))
        self.assertEqual([n for n in os.listdir(install.dir) if n.endswith(".tmp")], [])

    def test_a_linked_archive_is_converted_where_it_lies_and_the_link_stays(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        os.mkdir(install.file("jobs"))
        description = job_archive(install.file("jobs/real.zip"))
        os.symlink("jobs/real.zip", install.file("link.zip"))
        outcomes = self.convert(install, [{"path": install.file("link.zip")}])
        self.assertEqual(outcomes, [SAVED])
        self.assertTrue(os.path.islink(install.file("link.zip")))
        self.assertEqual(os.readlink(install.file("link.zip")), "jobs/real.zip")
        self.assertEqual(description_of(install.file("jobs/real.zip")), jobs.converted(description))
        self.assertEqual(sorted(os.listdir(install.file("jobs"))), ["real.zip"])
        self.assertFalse(os.path.lexists(install.file("link.zip.tmp")))

    def test_what_is_not_a_regular_file_is_refused_without_waiting(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        os.mkfifo(install.file("fifo.zip"))
        os.mkdir(install.file("folder.zip"))
        started = time.monotonic()
        outcomes = self.convert(install, [{"path": install.file("fifo.zip")}, {"path": install.file("folder.zip")}])
        self.assertEqual(outcomes, [NOT_REGULAR, NOT_REGULAR])
        self.assertTrue(stat.S_ISFIFO(os.stat(install.file("fifo.zip")).st_mode))
        self.assertTrue(os.path.isdir(install.file("folder.zip")))
        self.assertLess(time.monotonic() - started, 30)


class DescriptionTooLarge(ConvertCase):
    def test_a_description_past_the_limit_is_refused_before_it_is_held(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        path = install.file("huge.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            with archive.open("pcbj.info", "w") as member:
                chunk = b" " * (1 << 20)
                for _ in range(257):
                    member.write(chunk)
        with open(path, "rb") as f:
            before = f.read()
        self.assertEqual(self.convert(install, [{"path": path}]), [TOO_LARGE])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.lexists(path + ".tmp"))


def description_text(layer_entries="", **members):
    """A job description's JSON text with `members` (raw JSON texts) after
    the usual ones, and `layer_entries` in its one layer."""
    layer = '{"LayerStartPosZInUM": 50%s}' % (", " + layer_entries if layer_entries else "")
    extra = "".join(', "%s": %s' % (name, value) for name, value in members.items())
    return ('{"Name": "job", "Recipe": {"Resin": "grey"}, "Layers": [%s]%s}' % (layer, extra)).encode("utf-8")


class ValuesKeptExactly(ConvertCase):
    """The description written back must read as the one read: a value that
    pandas would change, or a number it cannot hold, refuses the conversion
    and names the entry."""

    CASES = [
        ("exact floats", description_text(
            '"Gain": 0.1', Numbers="[2.675, 1.7976931348623157e308, 2.2250738585072014e-308, -0.0, 1e22]"),
         SAVED),
        ("infinities", description_text('"Gain": Infinity', Low="-Infinity"), SAVED),
        ("integers and booleans", description_text(Count="1", Flag="true", Big="18446744073709551615"), SAVED),
        ("non-ASCII keys and values", description_text(**{"Größe": '"ü"', "名前": '{"é": [1, "😀"]}'}), SAVED),
        ("NaN", description_text('"Gain": NaN'), WOULD_CHANGE % "Layers[0].Gain"),
        ("lone surrogate", description_text(Label='"x\\ud800"'), WOULD_CHANGE % "Label"),
        ("beyond the double range", description_text('"Z": 1e400'), CANNOT_KEEP % "Layers[0].Z"),
        ("below minus the double range", description_text(Low="-1e400"), CANNOT_KEEP % "Low"),
        ("too small for a double", description_text(Tiny="1e-400"), CANNOT_KEEP % "Tiny"),
        ("just past the largest double", description_text(Edge="1.7976931348623159e308"), CANNOT_KEEP % "Edge"),
        ("subnormal", description_text(Tiny="5e-324"), CANNOT_KEEP % "Tiny"),
        ("integer beyond 64 bits", description_text(Huge=str(10 ** 30)), CANNOT_KEEP % "Huge"),
    ]

    def test_values_are_kept_or_the_conversion_is_refused(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        before = {}
        for index, (name, text, _) in enumerate(self.CASES):
            path = install.file("values-%02d.zip" % index)
            jobs.write_archive(path, [jobs.member("pcbj.info", text), jobs.member("a.png", jobs.image(1))])
            with open(path, "rb") as f:
                before[path] = f.read()
        paths = sorted(before)
        outcomes = self.convert(install, [{"path": path} for path in paths])
        for (name, text, expected), path, outcome in zip(self.CASES, paths, outcomes):
            with self.subTest(case=name):
                self.assertEqual(outcome, expected)
                with open(path, "rb") as f:
                    if expected == SAVED:
                        self.assertEqual(description_of(path), jobs.converted(json.loads(text)))
                    else:
                        self.assertEqual(f.read(), before[path])
                self.assertFalse(os.path.lexists(path + ".tmp"))


if __name__ == "__main__":
    unittest.main()
