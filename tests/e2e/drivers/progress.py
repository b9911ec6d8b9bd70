"""Converts the archive named by the first argument with the run button while
a 5 ms timer samples the progress bar and the buttons. A conversion is under
way while its temporary archive exists, whatever the window shows."""
import os
import sys

from PyQt6 import QtCore, QtWidgets


class PaintCounter(QtCore.QObject):
    def __init__(self, busy):
        super().__init__()
        self.busy, self.count = busy, 0

    def eventFilter(self, watched, event):
        if event.type() == QtCore.QEvent.Type.Paint and self.busy():
            self.count += 1
        return False


def drive(s):
    path = sys.argv[1]
    bar = s.window.statusBar().findChild(QtWidgets.QProgressBar, "conversionProgress")
    s.record("bar_found", bar is not None)

    def busy():
        return os.path.exists(path + ".tmp")

    def sample():
        return {"visible": bar is not None and bar.isVisible(),
                "value": bar.value() if bar else None, "maximum": bar.maximum() if bar else None,
                "enabled": s.buttons_enabled(), "busy": busy(), "status": s.window.statusBar().currentMessage()}
    paints = PaintCounter(busy)
    if bar is not None:
        bar.installEventFilter(paints)
    s.browse(path)
    s.record("before", sample())
    clock = QtCore.QElapsedTimer()
    clock.start()
    ticks = []

    def tick():
        ticks.append(dict(sample(), ms=clock.elapsed()))
    timer = QtCore.QTimer()
    timer.setInterval(5)
    timer.timeout.connect(tick)
    timer.start()
    s.ui.pushButton_2.click()
    s.wait_until(lambda: s.ui.textBrowser.toPlainText() and not busy() and not (bar and bar.isVisible()), 60000)
    timer.stop()
    s.record("ticks", ticks)
    s.record("paints_while_converting", paints.count)
    s.record("after", sample())
    s.record("message", s.ui.textBrowser.toPlainText())
