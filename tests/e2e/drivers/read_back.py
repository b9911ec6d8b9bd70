"""Converts the job archives of the plan (the JSON file named by the first
argument) one after another as a user would: chooses each through the file
dialog, presses run, and records what the message area then says.

A row's "arm" is a flag of the preloaded failing_calls.c, cleared after the
row. A flag that breaks the copy itself ("sync_file_range ...") is armed at
once, before run is pressed; any other while the temporary archive is
flushed, once the copy is done and before the exchange.

With "close", the window is closed as soon as the conversion is under way
(its temporary archive exists); what the message area says as the window goes
at last is recorded then, with the seconds from the close to then. Such a row
ends the run."""
import contextlib
import json
import os
import sys
import time

from PyQt6 import QtCore


@contextlib.contextmanager
def armed_at_flush(s, flag):
    # The program flushes the temporary archive through its module's os.fsync.
    os_module = vars(s.main)["os"]
    real_fsync = os_module.fsync

    def fsync(fd):
        s.arm_failing_calls(flag)
        return real_fsync(fd)
    os_module.fsync = fsync
    try:
        yield
    finally:
        os_module.fsync = real_fsync


class WhenHidden(QtCore.QObject):
    """Notes the message area as the window is hidden: its close went
    through."""

    def __init__(self, s, closed_at, seen):
        super().__init__()
        self.s, self.closed_at, self.seen = s, closed_at, seen

    def eventFilter(self, watched, event):
        if event.type() == QtCore.QEvent.Type.Hide and "message" not in self.seen:
            self.seen.update(message=self.s.ui.textBrowser.toPlainText(),
                             seconds=time.monotonic() - self.closed_at[0])
        return False


def closed_while_converting(s, path):
    closed_at, seen = [], {}
    hidden = WhenHidden(s, closed_at, seen)
    timer = QtCore.QTimer()
    timer.setInterval(5)

    def tick():
        if os.path.exists(path + ".tmp") and not closed_at:
            closed_at.append(time.monotonic())
            s.window.installEventFilter(hidden)
            s.window.close()
    timer.timeout.connect(tick)
    timer.start()
    s.ui.pushButton_2.click()
    timer.stop()
    seen["closed"] = bool(closed_at)
    seen.setdefault("message", s.ui.textBrowser.toPlainText())
    return seen


def run_row(s, row):
    s.browse(row["path"])
    with contextlib.ExitStack() as undo:
        undo.callback(s.disarm_failing_calls)
        flag = row.get("arm")
        if flag and flag.startswith("sync_file_range"):
            s.arm_failing_calls(flag)
        elif flag:
            undo.enter_context(armed_at_flush(s, flag))
        if row.get("close"):
            return closed_while_converting(s, row["path"])
        s.ui.pushButton_2.click()
    return {"message": s.ui.textBrowser.toPlainText()}


def drive(s):
    with open(sys.argv[1], encoding="utf-8") as f:
        plan = json.load(f)
    outcomes = []
    for row in plan["rows"]:
        outcomes.append(run_row(s, row))
        if row.get("close"):
            break
    s.record("outcomes", outcomes)
