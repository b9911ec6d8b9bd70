"""What drivers of the window use: the session with the form, the window and
the program's module, answering the file dialog, and the report of findings
that the test reads (the file named by DOVE_TEST_REPORT)."""
import json
import os
import sys
import traceback

from PyQt6 import QtCore

# Long enough for a slow machine to show the dialog, short enough to end a
# test that waits for a dialog that never comes.
DIALOG_WAIT_MS = 20000
POLL_MS = 10


class Session:
    def __init__(self):
        self.ui = None
        self.window = None
        self.report = {}
        self._dialog_answer = None

    @property
    def main(self):
        return sys.modules["__main__"]

    def start(self, ui, window, caller):
        self.ui, self.window = ui, window
        code = caller.f_code
        self.report["setup_caller"] = [code.co_name, code.co_filename, caller.f_lineno]

    def record(self, key, value):
        self.report[key] = value

    def run_driver(self):
        try:
            import dove_driver
            dove_driver.drive(self)
        except BaseException:
            self.report["driver_error"] = traceback.format_exc()
        finally:
            with open(os.environ["DOVE_TEST_REPORT"], "w", encoding="utf-8") as f:
                json.dump(self.report, f, ensure_ascii=False)
            self.window.close()

    def browse(self, typed):
        """Presses the browse button and answers the dialog: types `typed`
        into its name field and accepts, or cancels when `typed` is None.
        Returns what was seen of the dialog."""
        return self.answering_dialog(typed, self.ui.pushButton.click)[1]

    def answering_dialog(self, typed, action):
        """Runs `action`, which opens the file dialog, and answers the dialog
        as browse() does. Returns what `action` returned and what was seen of
        the dialog."""
        seen = {}
        self._dialog_answer = answer = (typed, seen)
        QtCore.QTimer.singleShot(0, lambda: self._answer_dialog(answer, 0))
        try:
            result = action()
        finally:
            self._dialog_answer = None
        return result, seen

    def _answer_dialog(self, answer, waited):
        if self._dialog_answer is not answer:
            return  # the action is over: the dialog never came
        from PyQt5 import QtWidgets as Qt5Widgets
        dialog = Qt5Widgets.QApplication.activeModalWidget()
        if dialog is None:
            if waited < DIALOG_WAIT_MS:
                QtCore.QTimer.singleShot(POLL_MS, lambda: self._answer_dialog(answer, waited + POLL_MS))
            return
        typed, seen = answer
        seen.update({
            "type": type(dialog).__module__ + "." + type(dialog).__name__,
            "any_file": dialog.fileMode() == Qt5Widgets.QFileDialog.AnyFile,
            "not_native": dialog.testOption(Qt5Widgets.QFileDialog.DontUseNativeDialog),
            "top_level": dialog.parent() is None,
        })
        if typed is None:
            dialog.reject()
        else:
            dialog.findChild(Qt5Widgets.QLineEdit, "fileNameEdit").setText(typed)
            dialog.accept()


session = Session()
