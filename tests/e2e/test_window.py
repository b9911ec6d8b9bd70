"""The program's window, driven from inside the process as a user would use it."""
import ast
import json
import os
import unittest

from harness import LINE, MODULE_SOURCE_PATH, DrivenCase, ProgramInstall, driver, source_line

BODY = LINE.module

RECORD_WINDOW = driver("record_window")


class WindowAfterStart(DrivenCase):
    @classmethod
    def setUpClass(cls):
        # Three tests read what one start of the program records: the same
        # driver in the same install and environment records the same.
        install = ProgramInstall()
        try:
            cls.recorded_run = install.drive(RECORD_WINDOW)
        finally:
            install.cleanup()

    def recorded_window(self):
        return self.ended_well(*self.recorded_run)

    def test_window_widgets_and_module_globals(self):
        report = self.recorded_window()
        self.assertIn("Dove", report["title"])
        self.assertTrue(report["window_visible"])
        self.assertGreaterEqual(report["minimum_size"][0], 400)
        self.assertGreaterEqual(report["minimum_size"][1], 240)
        widgets = report["widgets"]
        for name in ("pushButton", "pushButton_2", "pushButton_3"):
            with self.subTest(button=name):
                self.assertEqual(widgets[name]["class"], "PyQt6.QtWidgets.QPushButton")
                self.assertIn("&", widgets[name]["text"], "no mnemonic")
        self.assertEqual(widgets["label"]["class"], "PyQt6.QtWidgets.QLabel")
        self.assertEqual(widgets["label"]["text"], "")
        self.assertEqual(widgets["textBrowser"]["class"], "PyQt6.QtWidgets.QTextBrowser")
        self.assertTrue(all(w["in_window"] and w["visible"] for w in widgets.values()), widgets)
        self.assertTrue(report["message_area_read_only"])

        # The globals' names and order: test_fixed_facts.
        values = report["values"]
        self.assertEqual(values["modules"], {
            "zipfile": "zipfile", "os": "os", "sys": "sys", "json": "json", "pd": "pandas",
            "QtCore": "PyQt6.QtCore", "QtGui": "PyQt6.QtGui", "QtWidgets": "PyQt6.QtWidgets"})
        self.assertEqual(values["classes"], {"QFileDialog": "PyQt5.QtWidgets.QFileDialog",
                                             "QApplication": "PyQt5.QtWidgets.QApplication",
                                             "Ui_MainWindow": "UI_Main.Ui_MainWindow"})
        del values["modules"], values["classes"]
        self.assertEqual(values, {
            "__name__": "__main__", "__doc__": None, "__file__": MODULE_SOURCE_PATH,
            "__cached__": None, "__annotations__": {}, "__package__": None, "__spec__": None,
            "__loader__": "torvex_module_loader", "__compiled__": "__torvex_version__",
            "__builtins__": True, "app": "PyQt6.QtWidgets.QApplication", "app_is_instance": True,
            "MainWindow": True, "ui": True})

    def test_the_cyclic_collector_runs_once_the_event_loop_does(self):
        # Start-up defers the collector; what it made is frozen, and the
        # collector is on for the event loop and every handler.
        report = self.drive(driver("collector"))
        self.assertEqual(report["collector"], [True, True])

    def test_the_module_text_defines_and_binds_what_the_program_does(self):
        # The text where the code objects point (app/dove.py) must read as the
        # program runs: its functions with their lines, parameters and
        # docstrings, and the globals that its body binds, in their order.
        report = self.recorded_window()
        with open(MODULE_SOURCE_PATH, encoding="utf-8") as f:
            tree = ast.parse(f.read())
        defined = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
        self.assertEqual(sorted(defined), sorted(report["functions"]))
        for name, function in report["functions"].items():
            with self.subTest(function=name):
                node = defined[name]
                _, _, first, argcount, varnames, _ = function["code"]
                self.assertEqual([node.lineno, [argument.arg for argument in node.args.args],
                                  ast.get_docstring(node, clean=False)], [first, varnames[:argcount], function["doc"]])
        # The bootstrap is imported for its effect alone, and what the text
        # imports from dove_additions is the program's native code, no global.
        bound = []
        for node in tree.body:
            if node.lineno == BODY.import_bootstrap or getattr(node, "module", None) == "dove_additions":
                continue
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                bound += [alias.asname or alias.name for alias in node.names]
            elif isinstance(node, ast.FunctionDef):
                bound.append(node.name)
            elif isinstance(node, ast.Assign):
                bound += [target.id for target in node.targets]
        self.assertEqual(bound, [name for name in report["globals"] if not name.startswith("__")])

    def test_compilation_record(self):
        report = self.drive(driver("compilation_record"))
        self.assertEqual(report["compiled"], [[1, 4, 8, "release", False, False], [1, 4, 8, "release"],
                                              "__compiled__\\n\\nVersion information as a named tuple.",
                                              True])

    def test_verbose_switch_reports_the_finder_before_site(self):
        self.drive(driver("nothing"), None, env={"PYTHONVERBOSE": "1"})
        setup = self.stderr.index("Setup torvex compiled module/bytecode/extension importer.\n")
        self.assertLess(setup, self.stderr.index("import 'site'"))


class Browse(DrivenCase):
    def run_steps(self, *steps):
        """steps: (path typed into the dialog or None to cancel, whether
        browse_files is called directly rather than through the button)."""
        install = ProgramInstall()
        steps = [(typed(install.dir) if callable(typed) else typed, direct) for typed, direct in steps]
        for typed, _ in steps:
            if typed is not None and "not there" not in typed:
                with open(typed, "wb"):
                    pass
        report = self.drive(driver("browse"), install, json.dumps(steps))
        return [typed for typed, _ in steps], report["steps"]

    def test_chosen_paths_on_label(self):
        def padded(name, length):
            return lambda folder: os.path.join(folder, name.rjust(length - len(folder) - 1, "x"))
        cases = {
            "existing file": lambda folder: os.path.join(folder, "job.zip"),
            "55 characters": padded("a.zip", 55),
            "160 characters": padded("b.zip", 160),
            "non-ASCII": padded("Jöb-ärchive-Überblick-€-ß-😀.zip", 170),
        }
        paths, steps = self.run_steps(*((typed, False) for typed in cases.values()))
        for name, path, step in zip(cases, paths, steps):
            with self.subTest(case=name):
                self.assertEqual(step["file_path"], [path])
                self.assertShowsPath(step["label"], path)
                self.assertEqual(step["seen"], {"type": "PyQt5.QtWidgets.QFileDialog", "any_file": True,
                                                "not_native": True, "top_level": True})
                self.assertTrue(step["toolkit_app_released"])
        self.assertEqual(steps[1]["label"], paths[1])
        for long_one in steps[2:]:
            self.assertIn("\N{HORIZONTAL ELLIPSIS}", long_one["label"])

    def test_result_is_file_path_and_a_cancel_or_a_missing_name_keeps_the_choice(self):
        paths, steps = self.run_steps((lambda folder: os.path.join(folder, "job.zip"), True),
                                      (None, True), (None, False),
                                      (lambda folder: os.path.join(folder, "not there yet.zip"), False))
        chosen, cancelled, cancelled_again, missing = steps
        self.assertEqual(chosen["file_path"], [paths[0]])
        self.assertShowsPath(chosen["label"], paths[0])
        self.assertTrue(chosen["result_is_file_path"])
        for step in (cancelled, cancelled_again, missing):
            self.assertEqual((step["file_path"], step["label"]), ([paths[0]], chosen["label"]))
            self.assertTrue(step["toolkit_app_released"])
        self.assertTrue(cancelled["result_is_file_path"])

    def test_failing_handler_is_reported_and_the_window_goes_on(self):
        report = self.drive(driver("failing_browse_handler"))
        self.assertEqual(report["message"], "error: TypeError: 'NoneType' object is not callable\n"
                                            "the archive was not changed")
        self.assertEqual(report["direct_call"], ["TypeError", LINE.browse_files.create_dialog])
        self.assertShowsPath(report["label_after"], report["chosen_after"])
        statement = source_line(LINE.browse_files.create_dialog)
        self.assertTrue(statement.startswith("file_dialog = QFileDialog()"), statement)
        self.assertIn('Traceback (most recent call last):\n  File "%s", line %d, in browse_files\n    %s\n'
                      "TypeError: 'NoneType' object is not callable\n"
                      % (MODULE_SOURCE_PATH, LINE.browse_files.create_dialog, statement), self.stderr)


    def test_system_exit_from_a_handler_ends_the_program(self):
        install = ProgramInstall()
        self.addCleanup(install.cleanup)
        result, report = install.drive(driver("system_exit_from_handler"))
        self.assertEqual(result.returncode, 7, result.stderr.decode())
        self.assertIsNone(report, "the window went on after SystemExit")
        self.assertNotIn(b"Traceback", result.stderr)


def form(buttons=("pushButton", "pushButton_2", "pushButton_3"), init="", setup=""):
    """Source of a small form module with the given buttons."""
    widgets = "".join("        self.%s = QtWidgets.QPushButton(window)\n" % b for b in buttons)
    return ("from PyQt6 import QtWidgets\n"
            "class Ui_MainWindow:\n"
            "    def __init__(self):\n        %s\n"
            "    def setupUi(self, window):\n        %s\n%s"
            "        self.label = QtWidgets.QLabel(window)\n"
            "        self.textBrowser = QtWidgets.QTextBrowser(window)\n") % (init or "pass", setup or "pass",
                                                                        widgets)


class StartFailure(unittest.TestCase):
    # (case, parts shipped, modules written beside dove, line, last error line,
    #  last global bound)
    CASES = [
        ("pywin32_bootstrap missing", dict(bootstrap=False), {}, BODY.import_bootstrap,
         "ModuleNotFoundError: No module named 'pywin32_bootstrap'", "__builtins__"),
        ("pandas broken", {}, {"pandas/__init__": "raise ImportError('pandas broken')"}, BODY.import_pandas,
         "ImportError: pandas broken", "json"),
        ("PyQt5 missing", {}, {"PyQt5/__init__": ""}, BODY.import_pyqt5_widgets,
         "ModuleNotFoundError: No module named 'PyQt5.QtWidgets'", "QtWidgets"),
        ("UI_Main missing", dict(form=False), {}, BODY.import_form,
         "ModuleNotFoundError: No module named 'UI_Main'", "QApplication"),
        ("UI_Main without Ui_MainWindow", dict(form=False), {"UI_Main": "form = None"}, BODY.import_form,
         "ImportError: cannot import name 'Ui_MainWindow' from 'UI_Main' (%(dir)s/UI_Main.py)",
         "QApplication"),
        ("form cannot be made", dict(form=False), {"UI_Main": form(init="raise RuntimeError('no form')")},
         BODY.create_form, "RuntimeError: no form", "MainWindow"),
        ("setupUi fails", dict(form=False), {"UI_Main": form(setup="raise RuntimeError('no widgets')")},
         BODY.set_up_form, "RuntimeError: no widgets", "ui"),
        ("no browse button", dict(form=False), {"UI_Main": form(buttons=("pushButton_2", "pushButton_3"))},
         BODY.connect_browse, "AttributeError: 'Ui_MainWindow' object has no attribute 'pushButton'", "ui"),
        ("no run button", dict(form=False), {"UI_Main": form(buttons=("pushButton", "pushButton_3"))},
         BODY.connect_run, "AttributeError: 'Ui_MainWindow' object has no attribute 'pushButton_2'", "ui"),
        ("no finish button", dict(form=False), {"UI_Main": form(buttons=("pushButton", "pushButton_2"))},
         BODY.connect_finish, "AttributeError: 'Ui_MainWindow' object has no attribute 'pushButton_3'", "ui"),
    ]

    def test_start_fails_at_the_line_of_the_failing_step(self):
        for name, parts, modules, line, error, last_bound in self.CASES:
            with self.subTest(case=name):
                install = ProgramInstall(driven=False, **parts)
                self.addCleanup(install.cleanup)
                for module, source in modules.items():
                    os.makedirs(os.path.dirname(install.file(module)), exist_ok=True)
                    install.add_module(module, source)
                install.copy_module("sitecustomize", driver("record_globals"))
                out = install.file("globals.json")
                result = install.run(out, env={"QT_QPA_PLATFORM": "offscreen"})
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 1, err)
                self.assertIn('  File "%s", line %d, in <module>\n' % (MODULE_SOURCE_PATH, line), err)
                last_line = err.splitlines()[-1]
                # 3.11 may append a "Did you mean" hint to an AttributeError.
                self.assertTrue(last_line.startswith(error % {"dir": install.dir}), err)
                with open(out) as f:
                    bound = json.load(f)
                # Nothing after the failing step ran; what ran before stays bound.
                self.assertEqual(bound[-1], last_bound)


if __name__ == "__main__":
    unittest.main()
