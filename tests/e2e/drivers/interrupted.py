"""Leaves the window idle (first argument "idle"), or converts the archive
named by the third argument from a timer, and says so in the file named by
the second argument; the test then sends SIGINT."""
import sys

from PyQt6 import QtCore


def drive(s):
    mode, marker = sys.argv[1], sys.argv[2]

    def mark(word):
        with open(marker, "w") as f:
            f.write(word)
    s.keep_window_open()
    if mode == "idle":
        mark("ready")
        return
    s.browse(sys.argv[3])

    def start():
        mark("converting")
        s.ui.pushButton_2.click()
    QtCore.QTimer.singleShot(0, start)
