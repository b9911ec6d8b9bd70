"""Converts the archive named by the first argument and closes the window
from a timer as soon as the conversion is under way (its temporary archive
exists); notes what the message area says right after the close in the file
named by the second argument, since the program may end before the driver
returns."""
import json
import os
import sys

from PyQt6 import QtCore


def drive(s):
    path, note = sys.argv[1], sys.argv[2]
    s.browse(path)

    def tick():
        if os.path.exists(path + ".tmp") and not os.path.exists(note):
            s.window.close()
            with open(note, "w") as f:
                json.dump({"message": s.ui.textBrowser.toPlainText()}, f)
    timer = QtCore.QTimer()
    timer.setInterval(5)
    timer.timeout.connect(tick)
    timer.start()
    s.ui.pushButton_2.click()
    # Without a tick during the conversion, it ends with the message shown.
    s.wait_until(lambda: (os.path.exists(note) or s.ui.textBrowser.toPlainText())
                 and not os.path.exists(path + ".tmp"), 60000)
    timer.stop()
