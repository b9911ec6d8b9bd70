"""The test suite's stand-in for the form module on a real display.

It builds the real form and only watches: it tells the test where the buttons
are on the screen and which window the file dialog is, and once the label
shows a path it takes a screenshot of the window, writes what the label shows
and closes the window. The test itself clicks and types with xdotool.

With DOVE_TEST_KEYS set, it tells after the choice which button has the
focus, and once the test has pressed Return (the file return-pressed), what
the message area then says.

With DOVE_TEST_CONVERT set, it watches a conversion instead: while the dialog
is open it tells, once the test has clicked run (the file run-clicked), what
that click did; after the choice it waits for the test to click run again
(run-clicked-again), takes the screenshot while the progress bar shows, and
closes the window once the conversion is over.
"""
import json
import os

from PyQt6 import QtCore, QtWidgets

from dove_real_form import Ui_MainWindow as _RealForm

POLL_MS = 20
SETTLE_MS = 300
BUTTONS = ("pushButton", "pushButton_2", "pushButton_3")


def _write(name, value):
    path = os.path.join(os.environ["DOVE_TEST_DIR"], name)
    with open(path + ".part", "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(path + ".part", path)  # the test never reads half a file


def _exists(name):
    return os.path.exists(os.path.join(os.environ["DOVE_TEST_DIR"], name))


def _centre(widget):
    centre = widget.mapToGlobal(widget.rect().center())
    return [centre.x(), centre.y()]


def _rect(geometry):
    return [geometry.x(), geometry.y(), geometry.width(), geometry.height()]


class _PressCounter(QtCore.QObject):
    """Counts the presses that reach the window from the display, whatever
    its widgets then make of them."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def eventFilter(self, watched, event):
        if event.type() == QtCore.QEvent.Type.MouseButtonPress:
            self.count += 1
        return False


class Ui_MainWindow(_RealForm):
    def setupUi(self, MainWindow):
        super().setupUi(MainWindow)
        self._window = MainWindow
        self._dialog_reported = False
        self._converting = bool(os.environ.get("DOVE_TEST_CONVERT"))
        self._presses = _PressCounter()
        self._progress_seen = False
        QtCore.QTimer.singleShot(0, self._report_window)

    def _report_window(self):
        if not self._window.isVisible() or not self._window.windowHandle().isExposed():
            QtCore.QTimer.singleShot(POLL_MS, self._report_window)
            return
        self._window.windowHandle().installEventFilter(self._presses)
        _write("window.json", {"browse_button": _centre(self.pushButton), "run_button": _centre(self.pushButton_2),
                               "window": _rect(self._window.frameGeometry()), "id": int(self._window.winId())})
        self._watch()

    def _watch(self):
        from PyQt5 import QtWidgets as Qt5Widgets
        dialog = Qt5Widgets.QApplication.activeModalWidget()
        if dialog is not None and not self._dialog_reported:
            self._dialog_reported = True
            _write("dialog.json", {"window": int(dialog.winId()), "geometry": _rect(dialog.frameGeometry())})
            if self._converting:
                self._presses.count = 0
                QtCore.QTimer.singleShot(POLL_MS, self._wait_for_run_click)
        if self.label.text() and os.environ.get("DOVE_TEST_KEYS"):
            QtCore.QTimer.singleShot(SETTLE_MS, self._report_focus)
        elif self.label.text():
            # The closed dialog's pixels stay on a display without a window
            # manager until the window below has painted itself again.
            self._window.repaint()
            QtCore.QTimer.singleShot(SETTLE_MS, self._watch_conversion if self._converting else self._finish)
        else:
            QtCore.QTimer.singleShot(POLL_MS, self._watch)

    def _wait_for_run_click(self):
        if not _exists("run-clicked"):
            QtCore.QTimer.singleShot(POLL_MS, self._wait_for_run_click)
            return
        # Time for the click to come through, and for whatever it set off.
        QtCore.QTimer.singleShot(SETTLE_MS, lambda: _write("while-open.json", {
            "presses": self._presses.count, "message": self.textBrowser.toPlainText(),
            "enabled": [getattr(self, name).isEnabled() for name in BUTTONS]}))

    def _report_focus(self):
        """After the choice: which button has the focus; then, once the test
        has pressed Return on the keyboard, what that did."""
        focus = self._window.focusWidget()
        _write("chosen.json", {"label": self.label.text(), "focus": focus.objectName() if focus else None})
        self._wait_for_outcome()

    def _wait_for_outcome(self):
        enabled = all(getattr(self, name).isEnabled() for name in BUTTONS)
        if not (_exists("return-pressed") and enabled and self.textBrowser.toPlainText()):
            QtCore.QTimer.singleShot(POLL_MS, self._wait_for_outcome)
            return
        focus = self._window.focusWidget()
        _write("report.json", {"message": self.textBrowser.toPlainText(),
                               "focus": focus.objectName() if focus else None})
        self._window.close()

    def _progress_bar(self):
        return self._window.statusBar().findChild(QtWidgets.QProgressBar, "conversionProgress")

    def _watch_conversion(self):
        if not _exists("chosen.json"):
            _write("chosen.json", {"label": self.label.text()})
        bar = self._progress_bar()
        if bar is not None and bar.isVisible() and not self._progress_seen:
            self._progress_seen = True
            self._window.repaint()
            self._screenshot()
            self._shot_while_converting = bar.isVisible()
        clicked = _exists("run-clicked-again")
        # The conversion is over when the buttons are back: its first line
        # shows before the progress bar does.
        over = all(getattr(self, name).isEnabled() for name in BUTTONS)
        if clicked and over and self.textBrowser.toPlainText() and not (bar is not None and bar.isVisible()):
            _write("report.json", {"label": self.label.text(), "message": self.textBrowser.toPlainText(),
                                   "progress_seen": self._progress_seen,
                                   "shot_while_converting": getattr(self, "_shot_while_converting", False)})
            self._window.close()
        else:
            QtCore.QTimer.singleShot(POLL_MS, self._watch_conversion)

    def _screenshot(self):
        frame = self._window.frameGeometry()
        shot = QtWidgets.QApplication.primaryScreen().grabWindow(
            0, frame.x(), frame.y(), frame.width(), frame.height())
        shot.save(os.environ["DOVE_TEST_SCREENSHOT"], "PNG")

    def _finish(self):
        self._screenshot()
        _write("report.json", {"label": self.label.text()})
        self._window.close()
