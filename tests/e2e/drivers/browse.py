"""Each step of the first argument (JSON [[typed, direct], ...]) answers the
file dialog with what is typed, or cancels it for None, opened by the browse
button or, with `direct`, by calling browse_files, to see what it returns.
Records what the window and the module show after each step."""
import json
import sys

from PyQt5 import QtWidgets as Qt5Widgets


def drive(s):
    steps = []
    for typed, direct in json.loads(sys.argv[1]):
        if direct:
            result, seen = s.answering_dialog(typed, s.main.browse_files)
            same = result is s.main.file_path
        else:
            seen = s.browse(typed)
            same = None
        steps.append({"seen": seen, "file_path": s.main.file_path, "label": s.ui.label.text(),
                      "result_is_file_path": same,
                      "toolkit_app_released": Qt5Widgets.QApplication.instance() is None})
    s.record("steps", steps)
