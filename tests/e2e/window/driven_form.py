"""The test suite's stand-in for the form module.

It builds the real form (installed beside it as dove_real_form), then runs the
test's driver inside the event loop and closes the window when the driver is
done, which ends the program as a user closing the window would.
"""
import sys

from PyQt6 import QtCore

import dove_testing
from dove_real_form import Ui_MainWindow as _RealForm


class Ui_MainWindow(_RealForm):
    def setupUi(self, MainWindow):
        dove_testing.session.start(self, MainWindow, sys._getframe(1))
        super().setupUi(MainWindow)
        QtCore.QTimer.singleShot(0, dove_testing.session.run_driver)
