"""Presses finish and goes on: the window then closes on an event loop that
has already ended."""


def drive(s):
    s.ui.pushButton_3.click()
    s.record("message", s.ui.textBrowser.toPlainText())
