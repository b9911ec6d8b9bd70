"""Drops the archives of the first argument (JSON paths) and closes the
window once the first is being converted; notes what the message area said
then in the file named by the second argument, since the program ends before
the driver returns."""
import json
import os
import sys

from PyQt6 import QtCore


def drive(s):
    paths, note = json.loads(sys.argv[1]), sys.argv[2]
    s.keep_window_open()

    def tick():
        if os.path.exists(paths[0] + ".tmp") and not os.path.exists(note):
            s.window.close()
            with open(note, "w") as f:
                json.dump({"lines": s.lines(), "visible": s.window.isVisible()}, f)
    timer = QtCore.QTimer(s.window)
    timer.setInterval(5)
    timer.timeout.connect(tick)
    timer.start()
    s.drop(paths)
