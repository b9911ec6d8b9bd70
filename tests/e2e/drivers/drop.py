"""Drops the items of the first argument (JSON: local paths, or URLs) on the
window as a drag and drop would deliver them, waits for the conversions, then
presses run."""
import json
import sys


def drive(s):
    items = json.loads(sys.argv[1])
    enter, drop = s.drop(items)
    s.record("enter_accepted", enter.isAccepted())
    s.record("drop_accepted", drop.isAccepted())
    if drop.isAccepted():
        s.wait_until(lambda: len(s.lines()) > len(items) and s.idle(), 60000)
    s.record("lines", s.lines())
    s.record("file_path", getattr(s.main, "file_path", None))
    s.record("label", s.ui.label.text())
    dropped = s.ui.textBrowser.toPlainText()
    s.ui.pushButton_2.click()
    s.wait_until(lambda: s.ui.textBrowser.toPlainText() not in ("", dropped), 60000 if drop.isAccepted() else 0)
    s.record("run_after", s.ui.textBrowser.toPlainText())
