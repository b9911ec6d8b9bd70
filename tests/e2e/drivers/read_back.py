"""Chooses the job archive named by the first argument and presses run, as a
user would, and records what the message area says once the run is over.
With "close" as the second argument, the window is closed as soon as the
conversion is under way (its temporary archive exists); what the message area
says as the window goes at last is recorded then, with the seconds from the
close to then."""
import os
import sys
import time

from PyQt6 import QtCore


class WhenHidden(QtCore.QObject):
    """Notes the message area as the window is hidden: its close went
    through."""

    def __init__(self, s, closed_at):
        super().__init__()
        self.s, self.closed_at = s, closed_at

    def eventFilter(self, watched, event):
        if event.type() == QtCore.QEvent.Type.Hide and "hidden" not in self.s.report:
            self.s.record("hidden", {"message": self.s.ui.textBrowser.toPlainText(),
                                     "seconds": time.monotonic() - self.closed_at[0]})
        return False


def drive(s):
    path = sys.argv[1]
    closing = sys.argv[2:] == ["close"]
    s.browse(path)
    closed_at = []
    hidden = WhenHidden(s, closed_at)
    timer = QtCore.QTimer()
    timer.setInterval(5)

    def tick():
        if os.path.exists(path + ".tmp") and not closed_at:
            closed_at.append(time.monotonic())
            s.window.installEventFilter(hidden)
            s.window.close()
    timer.timeout.connect(tick)
    if closing:
        timer.start()
    s.ui.pushButton_2.click()
    timer.stop()
    s.record("message", s.ui.textBrowser.toPlainText())
    s.record("closed", bool(closed_at))
