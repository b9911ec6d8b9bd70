"""Presses browse with a dialog that raises SystemExit(7): the program must
end there, before the driver records anything."""


def drive(s):
    def leave():
        raise SystemExit(7)
    s.main.QFileDialog = leave
    s.ui.pushButton.click()
    s.record("went_on", True)
