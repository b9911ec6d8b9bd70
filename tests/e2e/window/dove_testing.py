"""What drivers of the window use: the session with the form, the window and
the program's module, answering the file dialog, dropping files, and the
report of findings that the test reads (the file named by DOVE_TEST_REPORT).

The driver is a file of tests/e2e/drivers that the test copies beside the
program as dove_driver.py and names in DOVE_TEST_DRIVER; its code carries that
name, so that a traceback names the driver's own file and shows its lines."""
import json
import os
import sys
import time
import traceback
import types

from PyQt6 import QtCore, QtGui, QtWidgets

# Long enough for a slow machine to show the dialog, short enough to end a
# test that waits for a dialog that never comes.
DIALOG_WAIT_MS = 20000
POLL_MS = 10
BUTTONS = ("pushButton", "pushButton_2", "pushButton_3")


def load_driver():
    """The driver module, run from its copy: the program may run as a user
    who cannot read the test tree, where the code's file name points."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dove_driver.py")
    with open(path, encoding="utf-8") as f:
        source = f.read()
    driver = types.ModuleType("dove_driver")
    driver.__file__ = os.environ["DOVE_TEST_DRIVER"]
    sys.modules[driver.__name__] = driver
    exec(compile(source, driver.__file__, "exec"), vars(driver))
    return driver


class Session:
    def __init__(self):
        self.ui = None
        self.window = None
        self.report = {}
        self._dialog_answer = None
        self._keep_open = False
        self._held_arguments = []

    @property
    def main(self):
        return sys.modules["__main__"]

    def start(self, ui, window, caller):
        self.ui, self.window = ui, window
        code = caller.f_code
        self.report["setup_caller"] = [code.co_name, code.co_filename, caller.f_lineno]

    def record(self, key, value):
        self.report[key] = value

    @staticmethod
    def arm_failing_calls(flag):
        """Arms the preloaded failing_calls.c with `flag` (its file names what fails)."""
        with open(os.environ["DOVE_TEST_FAIL_FLAG"], "w") as f:
            f.write(flag)

    @staticmethod
    def disarm_failing_calls():
        flag = os.environ.get("DOVE_TEST_FAIL_FLAG")
        if flag and os.path.exists(flag):
            os.remove(flag)

    def hold_arguments(self):
        if not os.environ.get("DOVE_TEST_PROGRAM_ARGUMENTS"):
            self._held_arguments = sys.argv[1:]
            del sys.argv[1:]

    def run_driver(self):
        sys.argv[1:] = self._held_arguments
        try:
            load_driver().drive(self)
        except BaseException:
            self.report["driver_error"] = traceback.format_exc()
        finally:
            with open(os.environ["DOVE_TEST_REPORT"], "w", encoding="utf-8") as f:
                json.dump(self.report, f, ensure_ascii=False)
            if not self._keep_open:
                self.window.close()

    def keep_window_open(self):
        """Leaves the window open and idle after the driver returns, for a
        test that ends the program from outside."""
        self._keep_open = True

    def wait_until(self, done, timeout_ms=DIALOG_WAIT_MS):
        """Runs the event loop until `done()` is true or the time is up;
        returns `done()`. A driver waits so for work that the window may do
        after a handler has returned."""
        loop = QtCore.QEventLoop()
        timer = QtCore.QTimer()
        timer.setInterval(POLL_MS)
        elapsed = QtCore.QElapsedTimer()
        elapsed.start()
        def check():
            if done() or elapsed.elapsed() > timeout_ms:
                loop.quit()
        timer.timeout.connect(check)
        timer.start()
        if not done():
            loop.exec()
        timer.stop()
        return done()

    def buttons_enabled(self):
        return [getattr(self.ui, name).isEnabled() for name in BUTTONS]

    def idle(self):
        return all(self.buttons_enabled())

    def lines(self):
        """The message area's lines."""
        return self.ui.textBrowser.toPlainText().splitlines()

    def drop(self, items, actions=QtCore.Qt.DropAction.CopyAction, proposed=None):
        """Drags `items` (local paths, or URLs) onto the window and drops them
        as a file manager would, offering `actions` and proposing `proposed`
        (by default what Qt proposes). Returns the drag's enter event and the
        drop event, each accepted only if the window accepted it."""
        mime = QtCore.QMimeData()
        mime.setUrls([QtCore.QUrl(item) if "://" in item else QtCore.QUrl.fromLocalFile(item) for item in items])
        point = self.window.rect().center()
        left, none = QtCore.Qt.MouseButton.LeftButton, QtCore.Qt.KeyboardModifier.NoModifier
        enter = QtGui.QDragEnterEvent(point, actions, mime, left, none)
        dropped = QtGui.QDropEvent(QtCore.QPointF(point), actions, mime, left, none)
        for event in (enter, dropped):
            if proposed is not None:
                event.setDropAction(proposed)
            event.ignore()
            QtWidgets.QApplication.sendEvent(self.window, event)
        return enter, dropped

    def browse(self, typed, while_open=None):
        """Presses the browse button and answers the dialog: types `typed`
        into its name field and accepts, or cancels when `typed` is None.
        `while_open(dialog)`, when given, runs first, with the dialog shown.
        Returns what was seen of the dialog."""
        return self.answering_dialog(typed, self.ui.pushButton.click, while_open)[1]

    def answering_dialog(self, typed, action, while_open=None):
        """Runs `action`, which opens the file dialog, and answers the dialog
        as browse() does. Returns what `action` returned and what was seen of
        the dialog."""
        seen = {}
        self._dialog_answer = answer = (typed, seen, while_open)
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
        typed, seen, while_open = answer
        if while_open is not None:
            try:
                while_open(dialog)
            except BaseException:
                # The dialog must still be answered, or the action never returns.
                self.report["driver_error"] = traceback.format_exc()
        seen.update({
            "type": type(dialog).__module__ + "." + type(dialog).__name__,
            "any_file": dialog.fileMode() == Qt5Widgets.QFileDialog.AnyFile,
            "not_native": dialog.testOption(Qt5Widgets.QFileDialog.DontUseNativeDialog),
            "top_level": dialog.parent() is None,
        })
        if typed is None:
            dialog.reject()
        elif isinstance(typed, dict):
            self._pick_from_list(dialog, typed["picked"])
            dialog.accept()
        else:
            dialog.findChild(Qt5Widgets.QLineEdit, "fileNameEdit").setText(typed)
            dialog.accept()

    def _pick_from_list(self, dialog, path):
        """Selects `path` in the dialog's list of files, as a click on it
        does, once the dialog has listed its folder."""
        from PyQt5 import QtCore as Qt5Core, QtWidgets as Qt5Widgets
        dialog.setDirectory(os.path.dirname(path))
        view = dialog.findChild(Qt5Widgets.QListView, "listView")
        model = view.model()
        deadline = time.monotonic() + DIALOG_WAIT_MS / 1000
        index = model.index(path)
        while (not index.isValid() or model.rowCount(index.parent()) == 0) and time.monotonic() < deadline:
            Qt5Widgets.QApplication.processEvents()
            index = model.index(path)
        flags = Qt5Core.QItemSelectionModel.ClearAndSelect | Qt5Core.QItemSelectionModel.Rows
        view.selectionModel().setCurrentIndex(index, flags)


session = Session()
