"""How the window behaves around its long operations: the file dialog, a
conversion with its progress bar, dropped job archives, closing the window and
Ctrl+C in the console. Offscreen, driven from inside the process."""
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

import job_archives as jobs
import zip_shapes  # from tests/archive, which job_archives puts on the path
from harness import DrivenCase, ProgramInstall, driver, shows_path

SAVED = "the data saved succesfully"
COPYING = "copying members"
WRITING = "writing to the disk"
STRANGE = "strange file version.... ( no Recipe parameter in info file)"
NO_RECIPE = "the job description has no Recipe; the archive was not changed"
NO_DESCRIPTION = STRANGE + "\nthe archive has no member pcbj.info; the archive was not changed"
ALREADY_CONVERTED = STRANGE + "\nalready converted: it has no Recipe and no LayerStartPosZInUM; the archive was not changed"
NOT_A_ZIP = ("error: zipfile.BadZipFile: File is not a zip file; "
             "the file is damaged or not a ZIP archive; the archive was not changed")
EARLIER = "an earlier message"

# Enough members of 20 KB for a conversion to take a few hundred ms, so that
# a timer of a few ms fires many times while it runs.
LARGE_MEMBERS = 10000
TYPED_NAME_SPLIT = ("the typed name holds a double quote, which the file dialog reads as other names; "
                    "nothing was chosen")
MEMBER_SIZE = 20000
# How long the program may take to end after Ctrl+C or a close; past that it
# hangs, which is the fault the tests look for.
END_WAIT_SECONDS = 30


def large_archive(path, members=LARGE_MEMBERS):
    """A job archive at `path` of one description and `members` slices,
    stored and deflated by turns; half of each slice is noise that deflate
    cannot shorten. Returns its description.

    The same bytes every time, and seconds to write: it is built once into
    the build's test cache and copied from there, under a name that changes
    with its description and sizes."""
    description = jobs.job_description()
    description_bytes = jobs.description_bytes(description)

    def build(target):
        rng = random.Random(members)

        def slices():
            yield jobs.member("pcbj.info", description_bytes)
            for index in range(members):
                content = bytes(MEMBER_SIZE // 2) + rng.randbytes(MEMBER_SIZE // 2)
                compress_type = zipfile.ZIP_STORED if index % 2 else zipfile.ZIP_DEFLATED
                yield jobs.member("layers/%05d.png" % index, content, compress_type)

        jobs.write_archive(target, slices())

    key = hashlib.sha256(description_bytes + b"%d %d" % (members, MEMBER_SIZE)).hexdigest()[:16]
    shutil.copyfile(zip_shapes.cached(os.environ["DOVE_TEST_CACHE"], "large-%d-%s.zip" % (members, key), build), path)
    return description


def long_check_archive():
    """A job archive whose one member inflates to 4.5 GiB of zeros: copied as
    stored in a moment, verified for seconds. Kept in the build's test cache."""
    description = zip_shapes.Raw(b"pcbj.info", jobs.description_bytes(jobs.job_description()))
    return zip_shapes.cached(os.environ["DOVE_TEST_CACHE"], "long-check.zip", lambda path: zip_shapes.by_hand(
        path, [description, zip_shapes.zeros_member(b"layers/zeros.png", 4608 << 20)]))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def description_in(path):
    with zipfile.ZipFile(path) as archive:
        return json.loads(archive.read("pcbj.info"))


class ArchiveCheck(unittest.TestCase):
    def assertOriginalOrConverted(self, path, before, description):
        """Byte for byte as it was, or whole and converted; never a partial
        rewrite, and no temporary archive beside it."""
        self.assertFalse(os.path.lexists(path + ".tmp"), "a temporary archive is left")
        if read_bytes(path) == before:
            return "original"
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
        self.assertEqual(description_in(path), jobs.converted(description))
        return "converted"


class FileDialog(DrivenCase):
    def steps(self, install, cases):
        """Runs the dialog driver on `cases`: (case, kind, typed into the
        dialog or None to cancel). Returns each case's step."""
        result, report = install.drive(driver("dialog"), json.dumps([[kind, typed] for _, kind, typed in cases]))
        self.stderr = result.stderr.decode()
        self.assertEqual(result.returncode, 0, "dove ended before the window closed:\n" + self.stderr)
        self.assertNotIn("driver_error", report, report.get("driver_error"))
        return dict(zip([case for case, _, _ in cases], report["steps"]))

    def assertIdleWhileOpen(self, step):
        open_state = step["while_open"]
        self.assertEqual(open_state["enabled"], [False, False, False], "buttons while the dialog is open")
        self.assertEqual(open_state["message_after_run"], EARLIER, "run did something")
        self.assertEqual(step["enabled_after"], [True, True, True], "buttons after the dialog")

    def test_browse_while_the_dialog_is_open_opens_no_second_dialog(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        job = jobs.write_archive(install.file("job.zip"), jobs.standard_members())
        steps = self.steps(install, [("chosen", "plain", job), ("again", "browse again", None)])
        again = steps["again"]
        self.assertFalse(again["while_open"]["second_dialog"], "browse opened a second dialog")
        self.assertEqual(again["while_open"]["dialogs_open"], 1)
        self.assertEqual(again["while_open"]["message_after_browse"], EARLIER, "browse did something")
        self.assertIdleWhileOpen(again)

    def test_buttons_while_the_dialog_is_open_and_what_a_choice_shows(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        job = install.file("job.zip")
        jobs.write_archive(job, jobs.standard_members())
        before = read_bytes(job)
        marked = install.file("archives of the week/<u>jobs</u>")  # the slash makes two folders
        os.makedirs(marked)
        marked_job = os.path.join(marked, "a &lt; b.zip")
        jobs.write_archive(marked_job, jobs.standard_members())
        # The dialog reads a double quote as the start of another name: typed,
        # this names the job "y" beside it, which must not become the choice.
        quoted_job = jobs.write_archive(install.file('job "y".zip'), jobs.standard_members())
        other_job = jobs.write_archive(install.file("y"), jobs.standard_members())
        quoted_before, other_before = read_bytes(quoted_job), read_bytes(other_job)
        # (case, kind, typed into the dialog or None to cancel)
        cases = [
            ("chosen", "plain", job),
            ("cancelled", "plain", None),
            ("marked-up path", "plain", marked_job),
            ("dialog fails", "failing", None),
            ("quoted name", "plain", quoted_job),
            ("quoted name picked from the list", "plain", {"picked": quoted_job}),
        ]
        steps = self.steps(install, cases)
        for case, step in steps.items():
            with self.subTest(case=case):
                self.assertIdleWhileOpen(step)
        for case, path in (("chosen", job), ("marked-up path", marked_job)):
            with self.subTest(case=case):
                step = steps[case]
                self.assertEqual(step["file_path"], [path])
                self.assertTrue(step["plain_text"], "the label may read its text as markup")
                self.assertShowsPath(step["label"], path)
                self.assertEqual(step["tooltip"], path)
                self.assertEqual(step["message"], "", "a new choice keeps the old messages")
        self.assertIn("<u>jobs</u>/a &lt; b.zip", steps["marked-up path"]["label"])
        self.assertEqual(steps["cancelled"]["message"], EARLIER)
        self.assertEqual(steps["cancelled"]["file_path"], [job], "a cancel changed the choice")
        self.assertEqual(steps["dialog fails"]["message"], "error: RuntimeError: the dialog broke\n"
                                                           "the archive was not changed")
        self.assertTrue(read_bytes(job) == before, "run converted the archive while the dialog was open")
        quoted = steps["quoted name"]
        self.assertEqual(quoted["message"], TYPED_NAME_SPLIT)
        self.assertEqual((quoted["file_path"], quoted["tooltip"]), ([marked_job], marked_job), "the choice changed")
        self.assertTrue(read_bytes(quoted_job) == quoted_before and read_bytes(other_job) == other_before)
        # Picked from the list, the same name is the file the user chose.
        picked = steps["quoted name picked from the list"]
        self.assertEqual((picked["message"], picked["file_path"], picked["tooltip"]), ("", [quoted_job], quoted_job))


class Conversion(DrivenCase, ArchiveCheck):
    def test_progress_and_a_responsive_window_during_a_conversion(self):
        install = ProgramInstall()
        path = install.file("large.zip")
        description = large_archive(path)
        members = LARGE_MEMBERS + 1
        report = self.drive(driver("progress"), install, path, timeout=120)
        ticks = report["ticks"]
        during = [tick for tick in ticks if tick["busy"]]
        if len(during) > 1:
            gaps = [b["ms"] - a["ms"] for a, b in zip(during, during[1:])]
            print("\n%d ticks during the conversion; largest gap between them %d ms" % (len(during), max(gaps)))
        self.assertEqual(report["message"], SAVED)
        self.assertEqual(description_in(path), jobs.converted(description))
        self.assertTrue(report["bar_found"], "no QProgressBar 'conversionProgress' in the status bar")
        self.assertFalse(report["before"]["visible"], "progress bar shown while idle")
        # How often it fires depends on the machine's speed; that it fires
        # again and again while the archive is converted is what counts.
        self.assertGreaterEqual(len(during), 3, "the timer hardly fired while the archive was converted")
        self.assertTrue(all(tick["visible"] for tick in during), "progress bar hidden during the conversion")
        shown = [tick for tick in ticks if tick["visible"]]
        # While the archive is written to the disk the bar has no count to show.
        writing = [tick for tick in shown if tick["maximum"] == 0]
        self.assertTrue(all(tick["status"] == WRITING for tick in writing), writing[:1])
        shown = [tick for tick in shown if tick["maximum"] != 0]
        # Tenths of a percent of the bytes copied and checked.
        whole = 1000
        self.assertEqual({tick["maximum"] for tick in shown}, {whole})
        self.assertEqual({tick["status"] for tick in shown}, {COPYING})
        values = [tick["value"] for tick in shown]
        self.assertEqual(values, sorted(values), "progress went back")
        self.assertTrue(all(0 <= value <= whole for value in values), values)
        # A fast machine copies in few steps; at least one shows the copy
        # under way before the last shows it done.
        self.assertTrue(any(value < whole for value in values), "no progress before the end: %s" % set(values))
        # The last count the timer sees need not be the last one made: the
        # bar may turn to writing the archive before the timer fires again.
        self.assertTrue(writing or values[-1] == whole, "the copy ended without reaching its end: %s" % values[-1])
        self.assertTrue(all(tick["enabled"] == [False, False, False] for tick in shown),
                        "a button is enabled during the conversion")
        self.assertGreater(report["paints_while_converting"], 0, "the progress bar was never repainted")
        self.assertEqual((report["after"]["visible"], report["after"]["enabled"]), (False, [True, True, True]))
        self.assertOriginalOrConverted(path, b"", description)


CLOSING_CANCELS = "closing: the conversion is cancelled, and the archive stays as it was"


class CloseDuringConversion(ArchiveCheck):
    def test_the_close_cancels_the_conversion_and_the_program_exits_zero(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        path = install.file("large.zip")
        large_archive(path)
        before = read_bytes(path)
        note = install.file("closed.json")
        result, report = install.drive(driver("close_during_conversion"), path, note, timeout=120)
        stderr = result.stderr.decode()
        self.assertTrue(os.path.exists(note), "no timer tick came while the archive was converted")
        self.assertEqual(result.returncode, 0, stderr)
        self.assertNotIn("Traceback", stderr)
        self.assertNotIn("driver_error", report or {}, (report or {}).get("driver_error"))
        with open(note, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["message"].splitlines()[-1], CLOSING_CANCELS)
        self.assertFalse(os.path.lexists(path + ".tmp"), "a temporary archive is left")
        self.assertEqual(read_bytes(path), before)


class DragAndDrop(DrivenCase):
    def test_dropped_archives_are_converted_in_order_and_the_last_is_chosen(self):
        install = ProgramInstall()
        folder = install.file("dropped job archives from the printer room")
        os.mkdir(folder)
        no_description = without_description(os.path.join(folder, "no description.zip"))
        plain_text = not_a_zip(os.path.join(folder, "not a zip.zip"))
        description = jobs.job_description()
        good = jobs.write_archive(os.path.join(folder, "good.zip"), jobs.standard_members(description))
        url = "https://example.org/jobs/job.zip"
        untouched = {path: read_bytes(path) for path in (no_description, plain_text)}
        report = self.drive(driver("drop"), install, json.dumps([no_description, plain_text, url, good]), timeout=120)
        self.assertTrue(report["enter_accepted"], "the window refuses a drag of URLs")
        self.assertTrue(report["drop_accepted"], "the window refuses the drop")
        self.assertEqual(report["lines"], [
            "[refused] %s: %s" % (no_description, NO_DESCRIPTION.replace("\n", "; ")),
            "[failed] %s: %s" % (plain_text, NOT_A_ZIP),
            "[refused] %s: not a local file; ignored" % url,
            "[converted] %s: %s" % (good, SAVED),
            "1 of 4 archives converted; 2 refused; 1 failed",
        ])
        self.assertEqual(report["file_path"], [good])
        self.assertShowsPath(report["label"], good)
        self.assertEqual(report["run_after"], ALREADY_CONVERTED)
        self.assertEqual(description_in(good), jobs.converted(description))
        for path, before in untouched.items():
            self.assertEqual(read_bytes(path), before, path)


class CtrlC(ArchiveCheck):
    def interrupt(self, mode, archive=None, wait_for_temp=False, then_wait=0):
        """Starts dove, waits for the driver's word, sends SIGINT; returns
        the exit status and stderr."""
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        marker = install.file("marker")
        args = [mode, marker] + ([archive(install)] if archive else [])
        env = dict(os.environ, **install.add_driver(driver("interrupted")))
        process = subprocess.Popen([install.path, *args], cwd=install.dir, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 60
        while not os.path.exists(marker) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        self.assertTrue(os.path.exists(marker), "the driver never got going: %s" % process.stderr.read()
                        if process.poll() is not None else "no word from the driver")
        self.mid_conversion = False
        if wait_for_temp:
            temp = args[2] + ".tmp"
            while not os.path.exists(temp) and process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.0005)
            time.sleep(then_wait)
            self.mid_conversion = os.path.exists(temp)
        os.kill(process.pid, signal.SIGINT)
        sent = time.monotonic()
        try:
            _, err = process.communicate(timeout=END_WAIT_SECONDS)
            self.ended_after = time.monotonic() - sent
        except subprocess.TimeoutExpired:
            process.kill()
            _, err = process.communicate()
            self.fail("dove went on for %d s after SIGINT: %s" % (END_WAIT_SECONDS, err.decode()))
        with open(install.report_path, encoding="utf-8") as f:
            report = json.load(f)
        self.assertNotIn("driver_error", report, report.get("driver_error"))
        return process.returncode, err.decode()

    def assertEndedByCtrlC(self, status, stderr):
        # 130 from exit(), or the default action of SIGINT, which a shell
        # reports as 130 too.
        self.assertIn(status, (130, -signal.SIGINT), stderr)
        self.assertNotIn("Traceback", stderr)

    def test_idle_window(self):
        self.assertEndedByCtrlC(*self.interrupt("idle"))

    def test_during_a_conversion(self):
        archives = {}

        def archive(install):
            path = install.file("large.zip")
            archives["description"] = large_archive(path, members=2 * LARGE_MEMBERS)
            archives["before"] = read_bytes(path)
            archives["path"] = path
            return path

        status, stderr = self.interrupt("converting", archive, wait_for_temp=True)
        ended = self.assertOriginalOrConverted(archives["path"], archives["before"], archives["description"])
        print("\nSIGINT %s; the archive ends %s" % ("mid-conversion" if self.mid_conversion else "after the conversion",
                                                   ended))
        self.assertEndedByCtrlC(status, stderr)
        self.assertTrue(self.mid_conversion, "the conversion ended before SIGINT could be sent")

    def test_during_a_long_check_the_program_ends_at_once(self):
        archives = {}

        def archive(install):
            path = install.file("long check.zip")
            shutil.copyfile(long_check_archive(), path)
            archives["path"], archives["before"] = path, read_bytes(path)
            return path

        # The copy itself takes a moment; the check of the member, seconds.
        status, stderr = self.interrupt("converting", archive, wait_for_temp=True, then_wait=0.3)
        self.assertTrue(self.mid_conversion, "the conversion ended before SIGINT could be sent")
        print("\nSIGINT during the check of a member inflating to 4.5 GiB: ended after %.2f s" % self.ended_after)
        self.assertEndedByCtrlC(status, stderr)
        self.assertEqual(read_bytes(archives["path"]), archives["before"])
        self.assertFalse(os.path.lexists(archives["path"] + ".tmp"))
        # Not a speed goal: a window that waits for the check freezes for as
        # long as the check of 4.5 GiB takes (seconds upon seconds); one whose
        # workers see the cancellation ends within a few slices, well inside
        # this bound even on a loaded machine.
        self.assertLess(self.ended_after, 2.0)


def small_archive(path, description=None):
    return jobs.write_archive(path, jobs.standard_members(description or jobs.job_description()))


def not_a_zip(path):
    with open(path, "wb") as f:
        f.write(b"plain text")
    return path


def without_description(path):
    return jobs.write_archive(path, [jobs.member("a.png", jobs.image(1))])


# The behaviour table: (case of tests/e2e/drivers/behaviour.py, the
# archives it gets, made on the spot in `folder`).
def behaviour_table(folder):
    def at(name):
        return os.path.join(folder, name)
    many = {"drop%02d" % i: small_archive(at("many %02d.zip" % i)) for i in range(45)}
    many.update({"drop45": without_description(at("many 45.zip")), "drop46": without_description(at("many 46.zip")),
                 "drop47": without_description(at("many 47.zip")), "drop48": not_a_zip(at("many 48.zip")),
                 "drop49": "https://example.org/job.zip"})
    for name in ("first", "second", "third", "large", "large again"):
        large_archive(at(name + ".zip"))
    return [
        ("focus_and_keys", {"job": small_archive(at("keys.zip"))}),
        ("choice_kept", {"job": small_archive(at("kept.zip")), "missing": at("not there.zip")}),
        ("converting", {"large": at("large.zip")}),
        ("drop_actions", {"job": small_archive(at("moved.zip")), "other": small_archive(at("copied.zip"))}),
        ("drops_report_as_they_go", {"first": at("first.zip"), "second": at("second.zip"), "third": at("third.zip")}),
        ("drop_during_work", {"large": at("large again.zip"), "small": small_archive(at("queued.zip"))}),
        ("drop_during_a_refused_run", {"no_recipe": small_archive(at("no recipe.zip"), jobs.job_description(Recipe=None)),
                                       "small": small_archive(at("queued after.zip"))}),
        ("many_drops", many),
        ("label_elides", {"long": small_archive(at("a folder with a long name for the label, " * 3 + ".zip"))}),
    ]


class BehaviourTable:
    """The window's behaviour, case by case, in one program run; the same
    table runs offscreen and on the X display (test_desktop). A mixin for a
    DrivenCase, so that the module that imports it runs no copy of its own."""

    env = {}

    def test_behaviour_table(self):
        install = ProgramInstall()
        table = behaviour_table(install.dir)
        report = self.drive(driver("behaviour"), install, json.dumps(table), env=self.env, timeout=600)
        for case, paths in table:
            with self.subTest(case=case):
                found = report[case]
                self.assertNotIn("case_error", found, found.get("case_error"))
                getattr(self, "check_" + case)(found, paths)

    def check_focus_and_keys(self, found, paths):
        self.assertEqual(found["after_choice"], "pushButton_2", "focus after a choice")
        self.assertEqual(found["after_run"], "pushButton_2", "focus after a run")
        self.assertEqual(found["after_return"], [SAVED], "Return on run")
        self.assertEqual(found["after_enter"][:1], [STRANGE], "Enter on run")
        self.assertFalse(found["message_area_tab_stop"])

    def check_choice_kept(self, found, paths):
        chosen = found["chosen"]
        self.assertEqual(chosen["file_path"], [paths["job"]])
        for step in ("cancelled", "missing"):
            self.assertEqual((found[step]["file_path"], found[step]["label"]), (chosen["file_path"], chosen["label"]),
                             step)
        self.assertEqual(found["cancelled"]["message"], ["earlier"])
        self.assertEqual(found["missing"]["message"],
                         ["there is no file %s; the choice stays as it was" % paths["missing"]])

    def check_converting(self, found, paths):
        self.assertEqual(found["messages"], [["converting %s" % paths["large"]]], "the message area while converting")
        self.assertIn(COPYING, found["steps"])
        self.assertLessEqual(set(found["steps"]), {COPYING, WRITING})
        self.assertEqual((found["after"], found["status_after"]), ([SAVED], ""))

    def check_drop_actions(self, found, paths):
        for proposed, actions in found.items():
            self.assertEqual(actions, {"enter": [True, "CopyAction"], "drop": [True, "CopyAction"]}, proposed)

    def check_drops_report_as_they_go(self, found, paths):
        self.assertTrue(found["during_third"], "the third archive was never seen converting")
        self.assertEqual(found["during_third"][0][0], "[converted] %s: %s" % (paths["first"], SAVED),
                         "the first line waited for the last conversion")
        self.assertEqual(found["lines"], ["[converted] %s: %s" % (paths[name], SAVED)
                                          for name in ("first", "second", "third")] + ["3 of 3 archives converted"])
        self.assertEqual(found["file_path"], [paths["third"]])
        self.assertTrue(shows_path(found["label"], paths["third"]), found["label"])
        self.assertTrue(found["follows_newest"])

    def check_drop_during_work(self, found, paths):
        self.assertEqual(found["while_converting"], ["converting %s" % paths["large"], "[queued] %s" % paths["small"]])
        # The run's outcome stays in view above the drop that came in during
        # it, and the summary counts both.
        self.assertEqual(found["lines"], ["[converted] %s: %s" % (paths[name], SAVED) for name in ("large", "small")] +
                         ["2 of 2 archives converted"])
        self.assertEqual(found["file_path"], [paths["small"]])

    def check_drop_during_a_refused_run(self, found, paths):
        self.assertTrue(found["dropped"], "the copy's step was never shown")
        self.assertEqual(found["lines"], ["[refused] %s: %s; %s" % (paths["no_recipe"], STRANGE, NO_RECIPE),
                                          "[converted] %s: %s" % (paths["small"], SAVED),
                                          "1 of 2 archives converted; 1 refused"])

    def check_many_drops(self, found, paths):
        names = sorted(paths)
        expected = ["[converted] %s: %s" % (paths[name], SAVED) for name in names[:45]]
        expected += ["[refused] %s: %s" % (paths[name], NO_DESCRIPTION.replace("\n", "; ")) for name in names[45:48]]
        expected += ["[failed] %s: %s" % (paths["drop48"], NOT_A_ZIP),
                     "[refused] %s: not a local file; ignored" % paths["drop49"],
                     "45 of 50 archives converted; 4 refused; 1 failed"]
        self.assertEqual(found["lines"], expected)
        self.assertTrue(found["scrolls"] and found["follows_newest"], "the view stays away from the summary")

    def check_label_elides(self, found, paths):
        for width, seen in found.items():
            self.assertEqual(seen["tooltip"], paths["long"], width)
            self.assertTrue(shows_path(seen["text"], paths["long"]), (width, seen["text"]))
            self.assertTrue(seen["fits"], "the label's text is wider than the label at %s" % width)
        self.assertLess(len(found["560"]["text"]), len(found["1200"]["text"]), "the label did not follow the width")
        self.assertIn("\N{HORIZONTAL ELLIPSIS}", found["560"]["text"])


class Behaviour(BehaviourTable, DrivenCase):
    pass


class CloseDuringDrops(ArchiveCheck):
    def test_the_archive_in_hand_is_cancelled_and_no_other_converted(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        paths = [install.file("%s.zip" % name) for name in ("first", "second", "third")]
        for path in paths:
            large_archive(path)
        before = [read_bytes(path) for path in paths]
        note = install.file("closed.json")
        result, _ = install.drive(driver("close_during_drops"), json.dumps(paths), note, timeout=120)
        stderr = result.stderr.decode()
        self.assertEqual(result.returncode, 0, stderr)
        self.assertNotIn("Traceback", stderr)
        with open(note, encoding="utf-8") as f:
            closed = json.load(f)
        self.assertEqual(closed, {"lines": ["[converting] %s" % paths[0]] +
                                           ["[not converted] %s: the window was closed" % path for path in paths[1:]] +
                                           [CLOSING_CANCELS], "visible": True})
        self.assertFalse(os.path.lexists(paths[0] + ".tmp"), "a temporary archive is left")
        self.assertEqual([read_bytes(path) for path in paths], before, "an archive converted after the close")


class CommandLine(DrivenCase):
    def test_paths_on_the_command_line_are_converted_as_a_drop(self):
        # (archives made, a name that names no file after them)
        for count, missing in ((1, None), (2, None), (1, "not there.zip")):
            with self.subTest(paths=count, missing=missing):
                install = ProgramInstall()
                paths = [small_archive(install.file("given %d.zip" % i)) for i in range(count)]
                names = [os.path.basename(path) for path in paths] + ([missing] if missing else [])
                # Qt's own option is taken by the toolkit, and "--" ends the
                # options, neither converted; the archives are named from the
                # program's working folder and shown absolute, as the dialog
                # shows its choice.
                given = [os.path.join(".", "sub", "..", name) for name in names]
                report = self.drive(driver("command_line"), install, "-style", "fusion", "--", *given,
                                    env={"DOVE_TEST_PROGRAM_ARGUMENTS": "1"})
                expected = ["[converted] %s: %s" % (path, SAVED) for path in paths]
                if missing:
                    # Refused as the file dialog refuses it, and not chosen.
                    absent = install.file(missing)
                    expected.append("[refused] %s: there is no file %s; the choice stays as it was" % (absent, absent))
                summary = "%d of %d archives converted" % (count, len(names))
                self.assertEqual(report["lines"], expected + [summary + ("; 1 refused" if missing else "")])
                self.assertEqual(report["file_path"], paths[-1:])
                self.assertShowsPath(report["label"], paths[-1])
                for path in paths:
                    self.assertEqual(description_in(path), jobs.converted(jobs.job_description()))


if __name__ == "__main__":
    unittest.main()
