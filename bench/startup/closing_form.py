"""The start-up benchmark's stand-in for the form module.

Installed as UI_Main beside both programs, with the real form beside it as
dove_real_form. It builds the real window and closes it as soon as the event
loop runs, so that a run ends right after the window was shown and each
program's exit follows as it does when a user closes the window.
"""
from PyQt6 import QtCore

from dove_real_form import Ui_MainWindow as _RealForm


class Ui_MainWindow(_RealForm):
    def setupUi(self, MainWindow):
        super().setupUi(MainWindow)
        QtCore.QTimer.singleShot(0, MainWindow.close)
