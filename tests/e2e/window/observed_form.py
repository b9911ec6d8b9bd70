"""The test suite's stand-in for the form module on a real display.

It builds the real form and only watches: it tells the test where the browse
button is on the screen and which window the file dialog is, and once the
label shows a path it takes a screenshot of the window, writes what the label
shows and closes the window. The test itself clicks and types with xdotool.
"""
import json
import os

from PyQt6 import QtCore, QtWidgets

from dove_real_form import Ui_MainWindow as _RealForm

POLL_MS = 20
SETTLE_MS = 300


def _write(name, value):
    path = os.path.join(os.environ["DOVE_TEST_DIR"], name)
    with open(path + ".part", "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(path + ".part", path)  # the test never reads half a file


class Ui_MainWindow(_RealForm):
    def setupUi(self, MainWindow):
        super().setupUi(MainWindow)
        self._window = MainWindow
        self._dialog_reported = False
        QtCore.QTimer.singleShot(0, self._report_window)

    def _report_window(self):
        if not self._window.isVisible() or not self._window.windowHandle().isExposed():
            QtCore.QTimer.singleShot(POLL_MS, self._report_window)
            return
        centre = self.pushButton.mapToGlobal(self.pushButton.rect().center())
        _write("window.json", {"browse_button": [centre.x(), centre.y()]})
        self._watch()

    def _watch(self):
        from PyQt5 import QtWidgets as Qt5Widgets
        dialog = Qt5Widgets.QApplication.activeModalWidget()
        if dialog is not None and not self._dialog_reported:
            self._dialog_reported = True
            _write("dialog.json", {"window": int(dialog.winId())})
        if self.label.text():
            # The closed dialog's pixels stay on a display without a window
            # manager until the window below has painted itself again.
            self._window.repaint()
            QtCore.QTimer.singleShot(SETTLE_MS, self._finish)
        else:
            QtCore.QTimer.singleShot(POLL_MS, self._watch)

    def _finish(self):
        frame = self._window.frameGeometry()
        shot = QtWidgets.QApplication.primaryScreen().grabWindow(
            0, frame.x(), frame.y(), frame.width(), frame.height())
        shot.save(os.environ["DOVE_TEST_SCREENSHOT"], "PNG")
        _write("report.json", {"label": self.label.text()})
        self._window.close()
