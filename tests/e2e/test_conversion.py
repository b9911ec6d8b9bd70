"""Converting job archives with the program's own functions, called inside the
running program, and through its buttons."""
import json
import os
import time
import unittest
import zipfile

import job_archives as jobs
from harness import (LINE, MODULE_SOURCE_PATH, DrivenCase, ProgramInstall, driver, failing_calls_environment,
                     line_of, source_line)

CONVERT = LINE.change_info_file
SAVE = LINE.save_data

SAVED = "the data saved succesfully"
STRANGE = "strange file version.... ( no Recipe parameter in info file)"
NOT_CHANGED = "; the archive was not changed"
NO_RECIPE = STRANGE + "\nthe job description has no Recipe" + NOT_CHANGED
NO_DESCRIPTION = STRANGE + "\nthe archive has no member pcbj.info" + NOT_CHANGED
ALREADY_CONVERTED = STRANGE + "\nalready converted: it has no Recipe and no LayerStartPosZInUM" + NOT_CHANGED


def convert_call(path):
    return {"function": "change_info_file", "args": [[path]]}


class ConversionCase(unittest.TestCase):
    """One program run for the whole class: every archive is built first, the
    plan converts them in order, the tests read the outcomes and the files."""

    @classmethod
    def plan(cls, install):
        """Builds the archives; returns [(case name, call)]."""
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.install = install = ProgramInstall()
        cls.before = {}
        cases = cls.plan(install)
        for name in os.listdir(install.dir):
            path = install.file(name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    cls.before[name] = f.read()
        plan_path = install.file("plan.json")
        with open(plan_path, "w", encoding="utf-8") as f:
            json.dump([call for _, call in cases], f)
        cls.started = time.time()
        result, report = install.drive(driver("calls"), plan_path, env=failing_calls_environment(install))
        cls.finished = time.time()
        cls.stderr = result.stderr.decode()
        if report is None or "driver_error" in report or result.returncode != 0:
            install.cleanup()
            raise AssertionError("the program failed: %s\n%s" % (result.returncode,
                                                               (report or {}).get("driver_error", cls.stderr)))
        cls.outcomes = dict(zip([name for name, _ in cases], report["outcomes"]))

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def path(self, name):
        return self.install.file(name)

    def assertUntouched(self, name):
        with open(self.path(name), "rb") as f:
            self.assertEqual(f.read(), self.before[name], name + " changed")

    def assertConvertedInPlace(self, case):
        self.assertEqual(self.outcomes[case], {"returned": None, "message": SAVED, "temp_left": False})


class FullConversion(ConversionCase):
    @classmethod
    def plan(cls, install):
        cls.description = jobs.job_description()
        cls.original = jobs.standard_members(cls.description)
        jobs.write_archive(install.file("job.zip"), cls.original, comment=b"job of the day")
        return [("job", convert_call(install.file("job.zip")))]

    def test_conversion_reports_success_and_leaves_no_temporary_archive(self):
        self.assertConvertedInPlace("job")
        self.assertNotIn("Traceback", self.stderr)

    def test_other_members_keep_order_record_and_content(self):
        members = jobs.read_members(self.path("job.zip"))
        expected = [info for info, _ in self.original if info.filename != "pcbj.info"]
        self.assertEqual([m["filename"] for m in members], [info.filename for info in expected] + ["pcbj.info"])
        for info, (_, content), copied in zip(expected, [m for m in self.original if m[0].filename != "pcbj.info"],
                                              members):
            with self.subTest(member=info.filename):
                self.assertEqual(copied["content"], content)
                self.assertEqual((copied["compress_type"], copied["date_time"], copied["external_attr"],
                                  copied["comment"], copied["extra"]),
                                 (info.compress_type, info.date_time, info.external_attr, info.comment,
                                  info.extra))
        self.assertEqual(jobs.archive_comment(self.path("job.zip")), b"job of the day")

    def test_new_description_is_last_stored_dated_now_and_indented(self):
        description = jobs.read_members(self.path("job.zip"))[-1]
        self.assertEqual(description["filename"], "pcbj.info")
        self.assertEqual(description["compress_type"], zipfile.ZIP_STORED)
        self.assertEqual(description["external_attr"], 0o600 << 16)
        written = time.mktime(description["date_time"] + (0, 0, -1))
        self.assertGreaterEqual(written, int(self.started) - 2)
        self.assertLessEqual(written, self.finished + 2)
        text = description["content"]
        self.assertTrue(text.isascii())
        self.assertEqual(text.decode("ascii"), json.dumps(jobs.converted(self.description), indent=4))

    def test_numbers_are_written_back_as_they_were_read(self):
        written = json.loads(jobs.read_members(self.path("job.zip"))[-1]["content"])
        self.assertEqual(written["Numbers"], jobs.NUMBERS)
        self.assertEqual(written["Machine"]["Offsets"], [0.1, 0.2, 0.3])
        self.assertEqual([entry["ExposureTimeInMS"] for entry in written["Layers"]],
                         [2.675 + i / 10 for i in range(3)])


class ArchiveShapes(ConversionCase):
    """Archives whose member list is out of the ordinary."""

    @classmethod
    def plan(cls, install):
        description = jobs.description_bytes(jobs.job_description())
        shapes = {
            "beside.zip": [jobs.member("PCBJ.INFO", b"upper case"), jobs.member("jobs/pcbj.info", b"nested"),
                           jobs.member("pcbj.info", description)],
            "alone.zip": [jobs.member("pcbj.info", description)],
            "duplicate.zip": [jobs.member("a.png", b"first content"), jobs.member("pcbj.info", description),
                              jobs.member("a.png", b"second content", zipfile.ZIP_STORED)],
            "empty-layers.zip": [jobs.member("pcbj.info", jobs.description_bytes(jobs.job_description(layers=0)))],
        }
        cases = []
        for name, members in shapes.items():
            jobs.write_archive(install.file(name), members)
            cases.append((name, convert_call(install.file(name))))
        return cases

    def members(self, name):
        return [(m["filename"], m["content"]) for m in jobs.read_members(self.path(name))]

    def test_each_archive_is_converted(self):
        for name in ("beside.zip", "alone.zip", "duplicate.zip", "empty-layers.zip"):
            with self.subTest(archive=name):
                self.assertConvertedInPlace(name)

    def test_only_the_exact_name_is_the_description(self):
        members = self.members("beside.zip")
        self.assertEqual(members[:2], [("PCBJ.INFO", b"upper case"), ("jobs/pcbj.info", b"nested")])
        self.assertEqual([name for name, _ in members], ["PCBJ.INFO", "jobs/pcbj.info", "pcbj.info"])

    def test_an_archive_of_the_description_alone(self):
        self.assertEqual([name for name, _ in self.members("alone.zip")], ["pcbj.info"])

    def test_a_name_that_occurs_twice_keeps_both_contents(self):
        self.assertEqual(self.members("duplicate.zip")[:2],
                         [("a.png", b"first content"), ("a.png", b"second content")])

    def test_empty_layers_are_written_as_two_brackets(self):
        text = self.members("empty-layers.zip")[-1][1].decode("ascii")
        self.assertIn('\n    "Layers": [],\n', text)
        self.assertNotIn("Recipe", text)


class DescriptionsNotConverted(ConversionCase):
    """The archive is left as it was, whatever stops the conversion."""

    @classmethod
    def plan(cls, install):
        def archive(name, description_json=None, members=()):
            content = [] if description_json is None else [jobs.member("pcbj.info", description_json)]
            jobs.write_archive(install.file(name), [jobs.member("a.png", jobs.image(1))] + content + list(members))
            return convert_call(install.file(name))

        cls.no_recipe = jobs.job_description(Recipe=None)
        second_lacks = jobs.job_description()
        del second_lacks["Layers"][1]["LayerStartPosZInUM"]
        cls.second_lacks = second_lacks
        with open(install.file("not-a-zip.zip"), "wb") as f:
            f.write(b"PK\x03\x04 but nothing more")
        crc = archive("crc.zip", jobs.description_bytes(jobs.job_description()),
                      [jobs.member("b.png", jobs.image(2), zipfile.ZIP_STORED)])
        jobs.corrupt_member(install.file("crc.zip"), "b.png")
        return [
            ("no recipe", archive("no-recipe.zip", jobs.description_bytes(cls.no_recipe))),
            ("second layer lacks position", archive("second.zip", jobs.description_bytes(second_lacks))),
            ("no description", archive("none.zip")),
            ("no layers", archive("no-layers.zip", b'{"Name": "x", "Recipe": 1}')),
            ("no members", archive("no-members.zip", b'{}')),
            ("first layer lacks position, no recipe", archive("converted.zip", jobs.description_bytes(
                jobs.converted(jobs.job_description())))),
            ("only upper case description", archive("upper.zip", members=[jobs.member("PCBJ.INFO", b"{}")])),
            ("first member an object", archive("object.zip", jobs.description_bytes(
                {"Recipe": {"a": 1}, "Name": "x", "Layers": []}))),
            ("not json", archive("not-json.zip", b"Recipe: none")),
            ("not a zip", convert_call(install.file("not-a-zip.zip"))),
            ("no such file", convert_call(install.file("missing.zip"))),
            ("crc", crc),
            ("no paths", {"function": "change_info_file", "args": [[]]}),
        ]

    def test_missing_recipe_is_reported_with_the_layers_converted(self):
        outcome = self.outcomes["no recipe"]
        self.assertEqual(outcome["message"], NO_RECIPE)
        returned = outcome["returned"]
        self.assertEqual(returned["keys"], ["0"])
        expected = json.loads(json.dumps(self.no_recipe))
        for entry in expected["Layers"]:
            del entry["LayerStartPosZInUM"]
        self.assertEqual(returned["entry_0"], expected)
        self.assertUntouched("no-recipe.zip")

    def test_a_layer_without_position_stops_the_conversion_there(self):
        outcome = self.outcomes["second layer lacks position"]
        self.assertEqual(outcome["message"], STRANGE + "\nlayer 2 of 3 has no LayerStartPosZInUM" + NOT_CHANGED)
        layers = outcome["returned"]["entry_0"]["Layers"]
        self.assertEqual(["LayerStartPosZInUM" in entry for entry in layers], [False, False, True])
        self.assertIn("Recipe", outcome["returned"]["entry_0"])
        self.assertUntouched("second.zip")

    def test_no_description_is_reported_and_returns_none(self):
        for case, name in (("no description", "none.zip"), ("only upper case description", "upper.zip")):
            with self.subTest(case=case):
                self.assertEqual(self.outcomes[case], {"returned": None, "message": NO_DESCRIPTION,
                                                       "temp_left": False})
                self.assertUntouched(name)

    def test_the_second_line_names_what_is_missing(self):
        for case, name, why in (
                ("no layers", "no-layers.zip", "the job description has no Layers"),
                ("no members", "no-members.zip",
                 "the job description is not a JSON object whose first member holds a plain value"),
                ("first layer lacks position, no recipe", "converted.zip",
                 "already converted: it has no Recipe and no LayerStartPosZInUM")):
            with self.subTest(case=case):
                self.assertEqual(self.outcomes[case]["message"], STRANGE + "\n" + why + NOT_CHANGED)
                self.assertUntouched(name)

    def test_a_description_pandas_cannot_read_says_what_it_must_be(self):
        unreadable = ["pandas could not read the job description as a JSON object whose first member holds a "
                      "plain value"]
        self.assertEqual(self.outcomes["first member an object"]["notes"], unreadable)
        self.assertEqual(self.outcomes["not json"]["notes"], unreadable)
        self.assertEqual(self.outcomes["crc"]["notes"], [])

    def test_failures_leave_the_function_at_their_line(self):
        cases = {
            "first member an object": ("AttributeError", [["change_info_file", CONVERT.read_description]], "object.zip"),
            "not json": ("ValueError", [["change_info_file", CONVERT.read_description]], "not-json.zip"),
            "not a zip": ("BadZipFile", [["change_info_file", CONVERT.open_archive]], "not-a-zip.zip"),
            "no such file": ("FileNotFoundError", [["change_info_file", CONVERT.open_archive]], None),
            "no paths": ("IndexError", [["change_info_file", CONVERT.open_archive]], None),
            "crc": ("BadZipFile", [["change_info_file", CONVERT.save], ["save_data", SAVE.copy_member]], "crc.zip"),
        }
        for case, (error, where, archive) in cases.items():
            with self.subTest(case=case):
                outcome = self.outcomes[case]
                self.assertEqual(outcome.get("raised"), error, outcome)
                frames = [frame for frame in outcome["where"] if frame[0] in ("change_info_file", "save_data")]
                self.assertEqual(frames, where)
                self.assertEqual(outcome["message"], "")
                self.assertFalse(outcome["temp_left"])
                if archive:
                    self.assertUntouched(archive)
        self.assertFalse(os.path.exists(self.path("missing.zip")))

    def test_tracebacks_name_the_module_source(self):
        self.assertIn("Bad CRC-32", self.outcomes["crc"]["error"])
        self.assertEqual(self.outcomes["crc"]["sources"], [MODULE_SOURCE_PATH])


class WhatStandsAtTheTemporaryPath(ConversionCase):
    """The temporary archive never writes through, replaces or removes what
    stands at its name: an earlier run's file, a link, a folder, a name past
    the folder's limit all give way to a unique name."""

    CASES = ("stale", "link", "dangling", "directory")
    # With ".tmp" appended the name passes the 255-byte limit of the folder.
    LONG = "j" * 248 + ".zip"

    @classmethod
    def plan(cls, install):
        cases = []
        for name in cls.CASES + (cls.LONG[:-4],):
            jobs.write_archive(install.file(name + ".zip"), jobs.standard_members())
            cases.append((name, convert_call(install.file(name + ".zip"))))
        with open(install.file("stale.zip.tmp"), "wb") as f:
            f.write(b"left by an earlier run" * 100)
        with open(install.file("victim.txt"), "wb") as f:
            f.write(b"must stay as it is")
        os.symlink(install.file("victim.txt"), install.file("link.zip.tmp"))
        os.symlink(install.file("nowhere"), install.file("dangling.zip.tmp"))
        os.mkdir(install.file("directory.zip.tmp"))
        return cases

    def test_what_stands_there_stays_and_the_archive_is_converted(self):
        for case in self.CASES:
            with self.subTest(case=case):
                self.assertConvertedInPlace(case)
                self.assertEqual(jobs.read_members(self.path(case + ".zip"))[-1]["filename"], "pcbj.info")
        self.assertUntouched("stale.zip.tmp")
        self.assertUntouched("victim.txt")
        self.assertEqual(os.readlink(self.path("link.zip.tmp")), self.path("victim.txt"))
        self.assertEqual(os.readlink(self.path("dangling.zip.tmp")), self.path("nowhere"))
        self.assertFalse(os.path.lexists(self.path("nowhere")))
        self.assertEqual(os.listdir(self.path("directory.zip.tmp")), [])

    def test_a_name_too_long_for_the_suffix_is_converted(self):
        self.assertEqual(len(self.LONG.encode()), 252)
        self.assertConvertedInPlace(self.LONG[:-4])
        self.assertEqual(jobs.read_members(self.path(self.LONG))[-1]["filename"], "pcbj.info")


class FailuresDuringTheRewrite(ConversionCase):
    """A failure after the members are copied leaves the job archive as it was
    and removes the partial temporary archive."""

    @classmethod
    def plan(cls, install):
        cases = []
        for name, inject in (("fsync", "os.fsync"), ("dumps", "json.dumps")):
            path = install.file(name + ".zip")
            jobs.write_archive(path, jobs.standard_members())
            cases.append((name, dict(convert_call(path), inject=inject)))
        jobs.write_archive(install.file("replace.zip"), jobs.standard_members())
        cases.append(("replace", dict(convert_call(install.file("replace.zip")), fail="renameat2")))
        unserializable = install.file("unserializable.zip")
        jobs.write_archive(unserializable, jobs.standard_members())
        cases.append(("unserializable", {"function": "save_data",
                                         "args": [unserializable, {"Name": "x", "Layers": "<object>"}]}))
        cases.append(("then converted", convert_call(install.file("replace.zip"))))
        # pandas refuses the number; explaining why needs json, which is gone.
        jobs.write_archive(install.file("no-json.zip"), [jobs.member(
            "pcbj.info", b'{"Name": "x", "Huge": 1000000000000000000000000000000, "Layers": [], "Recipe": 1}')])
        cases.append(("json unbound", dict(convert_call(install.file("no-json.zip")), unbind="json")))
        return cases

    def test_the_archive_is_untouched_and_no_temporary_archive_is_left(self):
        cases = {
            "fsync": ("OSError", [["change_info_file", CONVERT.save], ["save_data", SAVE.flush_to_disk]], "fsync.zip"),
            "replace": ("OSError", [["change_info_file", CONVERT.save], ["save_data", SAVE.replace_archive]], None),
            "dumps": ("OSError", [["change_info_file", CONVERT.save], ["save_data", SAVE.write_description]], "dumps.zip"),
            "unserializable": ("TypeError", [["save_data", SAVE.write_description]], "unserializable.zip"),
        }
        for case, (error, where, archive) in cases.items():
            with self.subTest(case=case):
                outcome = self.outcomes[case]
                self.assertEqual(outcome.get("raised"), error, outcome)
                self.assertEqual([f for f in outcome["where"] if f[0] in ("change_info_file", "save_data")], where)
                self.assertEqual(outcome["message"], "")
                self.assertFalse(outcome["temp_left"])
                if archive:
                    self.assertUntouched(archive)

    def test_a_missing_json_module_is_a_name_error_in_its_place(self):
        outcome = self.outcomes["json unbound"]
        self.assertEqual((outcome.get("raised"), outcome.get("context")), ("NameError", "ValueError"), outcome)
        self.assertEqual(outcome["where"][-1], ["change_info_file", CONVERT.read_description])
        self.assertUntouched("no-json.zip")

    def test_after_a_failed_rewrite_the_archive_still_converts(self):
        self.assertConvertedInPlace("then converted")


class RefusedWhileTheCopyRuns(ConversionCase):
    """The member copy starts into the temporary archive before pandas reads
    the description: a description refused then (after pandas' reading, by
    the check, or by pandas itself) ends the copy, removes the temporary
    archive and leaves the job archive byte for byte as it was; one that is
    kept is converted from that same copy."""

    # Enough stored bytes that the copy is still under way when a small
    # description is refused.
    LARGE = [jobs.member("layers/%05d.png" % index, os.urandom(2 ** 20), zipfile.ZIP_STORED) for index in range(40)]
    SMALL = [jobs.member("layers/00000.png", jobs.image(0))]
    NAN = b'{"Name": "x", "Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Gain": NaN}]}'
    CASES = {
        # name: (members, description text, message, error raised)
        "no recipe": (LARGE, jobs.description_bytes(jobs.job_description(Recipe=None)), NO_RECIPE, None),
        "a value pandas changes": (LARGE, NAN, "the job description would change at Layers[0].Gain; nothing "
                                   "was written", None),
        "a text pandas cannot read": (LARGE, b'{"Name": "x", "Layers": [', "", "ValueError"),
        "no recipe, small archive": (SMALL, jobs.description_bytes(jobs.job_description(Recipe=None)), NO_RECIPE,
                                     None),
        "kept": (LARGE, jobs.description_bytes(jobs.job_description()), SAVED, None),
    }

    @classmethod
    def plan(cls, install):
        cases = []
        for name, (members, text, _, _) in cls.CASES.items():
            path = install.file(name.replace(" ", "-").replace(",", "") + ".zip")
            jobs.write_archive(path, [jobs.member("pcbj.info", text)] + members)
            cases.append((name, dict(convert_call(path), watch_reading=True)))
        return cases

    def test_the_copy_runs_beside_the_reading_and_a_refusal_undoes_it(self):
        for name, (members, text, message, error) in self.CASES.items():
            with self.subTest(case=name):
                outcome = self.outcomes[name]
                self.assertEqual(outcome["temporary_while_reading"], [True], outcome)
                self.assertEqual((outcome.get("raised"), outcome["message"]), (error, message), outcome)
                self.assertFalse(outcome["temp_left"])
                archive = name.replace(" ", "-").replace(",", "") + ".zip"
                if message == SAVED:
                    converted = jobs.read_members(self.path(archive))
                    self.assertEqual([m["content"] for m in converted[:-1]], [content for _, content in members])
                else:
                    self.assertUntouched(archive)


class RunTwice(ConversionCase):
    @classmethod
    def plan(cls, install):
        cls.description = jobs.job_description()
        jobs.write_archive(install.file("job.zip"), jobs.standard_members(cls.description))
        empty = jobs.job_description(layers=0)
        jobs.write_archive(install.file("empty.zip"), [jobs.member("pcbj.info", jobs.description_bytes(empty))])
        call, empty_call = convert_call(install.file("job.zip")), convert_call(install.file("empty.zip"))
        jobs.write_archive(install.file("other.zip"), jobs.standard_members())
        two_paths = {"function": "change_info_file", "args": [[install.file("job.zip"), install.file("other.zip")]]}
        return [("first", two_paths), ("second", call), ("empty first", empty_call), ("empty second", empty_call)]

    def test_the_second_run_finds_the_entries_gone_and_writes_nothing(self):
        self.assertConvertedInPlace("first")
        second = self.outcomes["second"]
        self.assertEqual(second["message"], ALREADY_CONVERTED)
        self.assertEqual(second["returned"]["entry_0"], jobs.converted(self.description))
        self.assertConvertedInPlace("empty first")
        self.assertEqual(self.outcomes["empty second"]["message"], ALREADY_CONVERTED)
        self.assertEqual(self.outcomes["empty second"]["returned"]["entry_0"]["Layers"], [])
        self.assertUntouched("other.zip")


class RunButton(DrivenCase):
    def test_run_button_converts_the_archive_chosen_last(self):
        install = ProgramInstall()
        description = jobs.job_description()
        job = jobs.write_archive(install.file("job.zip"), jobs.standard_members(description))
        with open(install.file("not-a-zip.zip"), "wb") as f:
            f.write(b"plain text")
        damaged = jobs.write_archive(install.file("damaged.zip"), jobs.standard_members(description))
        jobs.corrupt_member(damaged, "layers/00000.png")
        report = self.drive(driver("buttons"), install, json.dumps([job, install.file("not-a-zip.zip"), damaged]))
        self.assertEqual(report["messages"].pop("damaged"),
                         "error: zipfile.BadZipFile: Bad CRC-32 for file 'layers/00000.png'\n"
                         "the file is damaged or not a ZIP archive; the archive was not changed")
        self.assertEqual(report["messages"], {
            "before browse": "choose a job archive first",
            "after cancel": "choose a job archive first",
            "first": SAVED,
            "second": ALREADY_CONVERTED,
            "not a zip": "error: zipfile.BadZipFile: File is not a zip file\n"
                         "the file is damaged or not a ZIP archive; the archive was not changed",
        })
        printed = {}
        for block in self.stderr.split("@@ ")[1:]:
            label, _, text = block.partition("\n")
            printed[label] = text
        for label in ("before browse", "after cancel", "first", "second"):
            self.assertNotIn("Traceback", printed[label], label)
        self.assertIn('File "%s", line %d, in <lambda>' % (MODULE_SOURCE_PATH, LINE.lambda_.convert_chosen_archive),
                      printed["not a zip"])
        self.assertIn('File "%s", line %d, in change_info_file' % (MODULE_SOURCE_PATH, CONVERT.open_archive),
                      printed["not a zip"])
        self.assertEqual(json.loads(jobs.read_members(job)[-1]["content"]), jobs.converted(description))
        self.assertTracebackShowsTheText(printed["damaged"], [
            ("<lambda>", LINE.lambda_.convert_chosen_archive, "change_info_file(file_path)"),
            ("change_info_file", CONVERT.save, "save_data(file_path[0], data)"),
            ("save_data", SAVE.copy_member, "copy_member("),
        ])

    def assertTracebackShowsTheText(self, printed, frames):
        """Each frame's entry, as the runtime prints it, shows the statement
        from the module's text that stands on its line."""
        for function, line, statement in frames:
            with self.subTest(function=function):
                self.assertIn(statement, source_line(line))
                self.assertIn('  File "%s", line %d, in %s\n    %s\n' % (MODULE_SOURCE_PATH, line, function,
                                                                       source_line(line)), printed)


class FinishButton(DrivenCase):
    def test_finish_ends_the_event_loop_with_status_zero(self):
        report = self.drive(driver("finish"), ProgramInstall())
        self.assertEqual(report["message"], "")
        self.assertNotIn("already running", self.stderr)
        self.assertNotIn("Error", self.stderr)


class HandledKeyError(DrivenCase):
    def test_the_message_runs_as_an_except_clause_would(self):
        install = ProgramInstall()
        job = jobs.write_archive(install.file("job.zip"), [jobs.member("pcbj.info", jobs.description_bytes(
            jobs.job_description(Recipe=None)))])
        report = self.drive(driver("failing_message_area"), install, job)
        self.assertEqual(report["seen"], ["KeyError('Recipe')"])
        self.assertEqual(report["error"], ["cannot show strang", "KeyError('Recipe')",
                                           [["change_info_file", CONVERT.report_strange_version],
                                            ["setPlainText", line_of("failing_message_area", "raise RuntimeError")]]])
        self.assertEqual(report["after"], "None")


class PostedException(DrivenCase):
    def test_an_exception_posted_during_the_rewrite_leaves_the_archive_as_it_was(self):
        install = ProgramInstall()
        members = [jobs.member("pcbj.info", jobs.description_bytes(jobs.job_description()))]
        members += [jobs.member("layers/%05d.png" % i, jobs.image(i, 2000)) for i in range(3000)]
        # As soon as the temporary archive exists the copy runs, beside the
        # description's reading; later the rewrite waits for it, giving the
        # runtime its turns, for as long as the copy still has stored bytes
        # to go (these take some tens of milliseconds).
        large = [jobs.member("large/%02d.bin" % i, os.urandom(2 ** 20), zipfile.ZIP_STORED) for i in range(64)]
        for moment, extra, stopped_in in (("temporary", [], None), ("rewrite", large, "save_data")):
            with self.subTest(moment=moment):
                job = jobs.write_archive(install.file(moment + ".zip"), members + extra)
                with open(job, "rb") as f:
                    before = f.read()
                report = self.drive(driver("posted_exception"), install, job, moment)
                self.assertEqual(report["outcome"][0], "change_info_file", report)
                if stopped_in:
                    self.assertEqual(report["outcome"][1], stopped_in)
                self.assertFalse(report["temp_left"])
                with open(job, "rb") as f:
                    self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
