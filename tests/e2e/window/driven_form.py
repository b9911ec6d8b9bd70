"""The test suite's stand-in for the form module.

It builds the real form (installed beside it as dove_real_form), then runs the
test's driver inside the event loop and closes the window when the driver is
done, which ends the program as a user closing the window would.

The program takes the paths left in sys.argv as archives to convert; the
arguments that a test gives its driver are held back from it until the driver
runs, unless DOVE_TEST_PROGRAM_ARGUMENTS is set: then the program sees them.
"""
import sys

from PyQt6 import QtCore

import dove_testing
from dove_real_form import Ui_MainWindow as _RealForm


class Ui_MainWindow(_RealForm):
    def setupUi(self, MainWindow):
        dove_testing.session.start(self, MainWindow, sys._getframe(1))
        dove_testing.session.hold_arguments()
        super().setupUi(MainWindow)
        QtCore.QTimer.singleShot(0, dove_testing.session.run_driver)
