"""What the running program shows of its module __main__: lines, frames,
code objects, globals and texts, each typed here by hand from what the
program must show.

These values are fixed on purpose: every other test takes the lines from the
build's list, which this table pins, so a difference here is the program's
fault, never the table's."""
import json
import unittest
import zipfile

import job_archives as jobs
from harness import MODULE_SOURCE_PATH, SOURCE_LINES, DrivenCase, ProgramInstall, driver

# The line each statement records, by function; "first" is the line of its def.
LINES = {
    "module": {"first": 1, "import_bootstrap": 1, "import_zipfile": 2, "import_json": 5, "import_pandas": 6,
               "import_pyqt6": 7, "import_pyqt5_widgets": 8, "import_form": 9, "create_application": 115,
               "create_main_window": 117, "create_form": 118, "set_up_form": 119, "show_window": 120,
               "connect_browse": 122, "connect_run": 123, "connect_finish": 124, "run_event_loop": 126},
    "change_info_file": {"first": 12, "open_archive": 26, "open_description": 27, "read_description": 28,
                         "layer_loop": 29, "remove_layer_position": 30, "remove_recipe": 31, "close_archive": 32,
                         "close_description": 33, "save": 34, "report_strange_version": 36,
                         "return_description": 37},
    "save_data": {"first": 39, "temp_path": 50, "with_archives": 52, "member_loop": 55, "skip_description": 56,
                  "copy_member": 57, "flush_to_disk": 58, "replace_archive": 59, "write_description": 61,
                  "report_saved": 62},
    "browse_files": {"first": 67, "create_application": 74, "create_dialog": 75, "set_file_mode": 76,
                     "set_option": 77, "run_dialog": 79, "selected_files": 80, "show_choice": 82,
                     "return_choice": 83},
    "finish": {"first": 100, "end_program": 109},
    "lambda": {"first": 123, "convert_chosen_archive": 123},
}

OPTIMIZED_NEWLOCALS_NOFREE = 0x43
NOFREE = 0x40

# name: (argument count, variable names, flags, first line)
CODE_OBJECTS = {
    "<lambda>": (0, [], OPTIMIZED_NEWLOCALS_NOFREE, 123),
    "<module>": (0, [], NOFREE, 1),
    "browse_files": (0, ["app", "file_dialog", "filenames"], OPTIMIZED_NEWLOCALS_NOFREE, 67),
    "change_info_file": (1, ["file_path", "archive", "imgfile", "data", "layer"], OPTIMIZED_NEWLOCALS_NOFREE, 12),
    "finish": (0, [], OPTIMIZED_NEWLOCALS_NOFREE, 100),
    "save_data": (2, ["file_path", "data", "temp_path", "original_archive", "temp_archive", "original_file",
                      "archive"], OPTIMIZED_NEWLOCALS_NOFREE, 39),
}

DOCSTRINGS = {
    "change_info_file": (
        "\n    Extracts the `pcbj.info` file from a zip archive and modifies its contents by removing the 'Recipe' key "
        "and the \n    'LayerStartPosZInUM' attribute from each layer. The modified data is then saved back to the "
        "archive as \n    'pcbj.info' file. If the archive does not contain a 'pcbj.info' file or if it is in a "
        "strange file version \n    (no 'Recipe' parameter), it returns the original data.\n    \n    Args:\n"
        "        file_path (str): The full path to the zip archive.\n    \n    Returns:\n"
        "        dict: The modified or original data, as a dictionary.\n    "),
    "save_data": (
        "Saves the given data to the 'pcbj.info' file in the specified ZIP archive file.\n\nArgs:\n"
        "    file_path (str): The path to the ZIP archive file to save the data to.\n"
        "    data (list): A list of dictionaries representing the data to save to the 'pcbj.info' file.\n\n"
        "Returns:\n    None\n"),
    "browse_files": (
        "Open a file dialog window to select a file and set the file path as a global variable.\n\n"
        "    Returns:\n        list: A list containing the file path of the selected file.\n    "),
    "finish": (
        "Close the PyQt5 application and exit the program.\n\n"
        "    This function is typically called when the user clicks a \"Close\" or \"Exit\" button in the "
        "application.\n    It calls the `QApplication.exec()` method to start the event loop and waits for the "
        "application to exit.\n    Once the application has exited, the function calls `sys.exit()` to exit the "
        "program with the return code 0\n    (indicating success).\n\n    "),
}

GLOBALS = ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__compiled__", "__builtins__",
           "__file__", "__cached__", "__annotations__", "zipfile", "os", "sys", "json", "pd", "QtCore", "QtGui",
           "QtWidgets", "QFileDialog", "QApplication", "Ui_MainWindow", "change_info_file", "save_data",
           "browse_files", "finish", "app", "MainWindow", "ui"]

SAVED = "the data saved succesfully"
STRANGE = "strange file version.... ( no Recipe parameter in info file)"


def code(name):
    argcount, varnames, flags, first = CODE_OBJECTS[name]
    return {"name": name, "file": MODULE_SOURCE_PATH, "first": first, "argcount": argcount, "posonly": 0,
            "kwonly": 0, "varnames": varnames, "flags": flags}


class FixedFacts(DrivenCase):
    @classmethod
    def setUpClass(cls):
        install = cls.install = ProgramInstall()
        convertible, without_recipe = install.file("job.zip"), install.file("no-recipe.zip")
        jobs.write_archive(convertible, jobs.standard_members())
        jobs.write_archive(without_recipe, jobs.standard_members(jobs.job_description(Recipe=None)))
        cls.archives = convertible, without_recipe
        cls.recorded = install.drive(driver("record_facts"), json.dumps([convertible, without_recipe]))

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def setUp(self):
        self.report = self.ended_well(*self.recorded)

    def test_the_build_records_the_fixed_lines(self):
        # Every other test reads its lines from this list; here it is held
        # to the lines the program must record.
        with open(SOURCE_LINES, encoding="utf-8") as f:
            self.assertEqual(json.load(f), LINES)

    def test_code_objects_and_docstrings(self):
        functions = self.report["functions"]
        for name in DOCSTRINGS:
            with self.subTest(function=name):
                self.assertEqual(functions[name], dict(code(name), doc=DOCSTRINGS[name]))
        self.assertEqual(self.report["module_code"], code("<module>"))
        self.assertEqual(self.report["run_button"]["code"], code("<lambda>"))

    def test_frames_of_the_module_body_and_the_run_button(self):
        self.assertEqual(self.report["setup_caller"], ["<module>", MODULE_SOURCE_PATH, 119])
        self.assertEqual(self.report["event_loop_frames"], [["<module>", 126]])
        self.assertEqual(self.report["run_button"]["frames"], [["<lambda>", 123], ["<module>", 126]])
        self.assertEqual(self.report["run_button"]["argument"], ["chosen.zip"])

    def test_globals_in_the_order_the_body_binds_them(self):
        self.assertEqual(self.report["globals"], GLOBALS)

    def test_the_window_texts(self):
        self.assertEqual(self.report["messages"], [SAVED, STRANGE])
        with zipfile.ZipFile(self.archives[0]) as converted:
            self.assertEqual(converted.namelist()[-1], "pcbj.info")


if __name__ == "__main__":
    unittest.main()
