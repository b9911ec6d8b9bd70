"""Each step of the first argument (JSON [[kind, typed], ...]) opens the
dialog with the browse button and answers it with what is typed, or cancels
it for None; while it is open, the driver reads the buttons, clicks run (and
browse, in a "browse again" step) and reads the message area. A "failing"
step makes the dialog raise once it has closed."""
import json
import sys

from PyQt5 import QtWidgets as Qt5Widgets
from PyQt6 import QtCore

EARLIER = "an earlier message"


def open_dialogs():
    return [w for w in Qt5Widgets.QApplication.topLevelWidgets()
            if isinstance(w, Qt5Widgets.QFileDialog) and w.isVisible()]


def click_browse_again(s, first):
    # A second dialog would block the click; it is recorded and cancelled.
    state = {"clicking": True, "second": False}

    def reject_another(waited=0):
        active = Qt5Widgets.QApplication.activeModalWidget()
        if active is not None and active is not first:
            state["second"] = True
            active.reject()
        elif state["clicking"] and waited < 5000:
            QtCore.QTimer.singleShot(10, lambda: reject_another(waited + 10))
    QtCore.QTimer.singleShot(0, reject_another)
    s.ui.pushButton.click()
    state["clicking"] = False
    return state["second"]


def failing_dialog(main, real):
    class FailingDialog(real):
        def exec_(self):
            super().exec_()
            main.QFileDialog = real
            raise RuntimeError("the dialog broke")
    return FailingDialog


def drive(s):
    steps = []
    for kind, typed in json.loads(sys.argv[1]):
        s.ui.textBrowser.setPlainText(EARLIER)
        if kind == "failing":
            s.main.QFileDialog = failing_dialog(s.main, s.main.QFileDialog)
        seen = {}

        def while_open(dialog):
            seen["enabled"] = s.buttons_enabled()
            s.ui.pushButton_2.click()
            seen["message_after_run"] = s.ui.textBrowser.toPlainText()
            # What run may have said must not pass for what the choice leaves.
            s.ui.textBrowser.setPlainText(EARLIER)
            if kind == "browse again":
                seen["second_dialog"] = click_browse_again(s, dialog)
                seen["dialogs_open"] = len(open_dialogs())
                seen["message_after_browse"] = s.ui.textBrowser.toPlainText()
        s.browse(typed, while_open)
        steps.append({"while_open": seen, "enabled_after": s.buttons_enabled(),
                      "message": s.ui.textBrowser.toPlainText(), "file_path": s.main.file_path,
                      "label": s.ui.label.text(), "tooltip": s.ui.label.toolTip(),
                      "plain_text": s.ui.label.textFormat() == QtCore.Qt.TextFormat.PlainText})
    s.record("steps", steps)
