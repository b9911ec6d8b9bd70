"""Waits until the archives named on the command line are converted and
records what the window shows."""


def drive(s):
    s.wait_until(lambda: s.idle() and "archives converted" in s.ui.textBrowser.toPlainText(), 60000)
    s.record("lines", s.lines())
    s.record("file_path", getattr(s.main, "file_path", None))
    s.record("label", s.ui.label.text())
