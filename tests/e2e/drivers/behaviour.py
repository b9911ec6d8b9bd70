"""The driver of the window's behaviour table: each case uses the window as a
user would (buttons, keys, the dialog, drops, resizing) and records what the
window showed. The test names the cases to run and the archives each gets, in
sys.argv[1] as JSON: [[case, {name: path}], ...]; the report holds each case's
findings under its name."""
import json
import os
import sys
import traceback

from PyQt6 import QtCore, QtGui, QtWidgets

WAIT_MS = 120000


def focused(s):
    widget = s.window.focusWidget()
    return widget.objectName() if widget is not None else None


def run_and_wait(s):
    s.ui.pushButton_2.click()
    s.wait_until(s.idle, WAIT_MS)


class Sampler:
    """A 5 ms timer that records `sample()` while `busy()` holds."""

    def __init__(self, s, busy, sample):
        self.samples = []
        self._timer = QtCore.QTimer()
        self._timer.setInterval(5)
        self._timer.timeout.connect(lambda: busy() and self.samples.append(sample()))
        self._timer.start()

    def stop(self):
        self._timer.stop()
        return self.samples


def drop(s, paths, proposed=QtCore.Qt.DropAction.MoveAction):
    """Drops `paths` as a file manager would, offering a copy or a move and
    proposing `proposed`. Returns the actions the window chose for the drag
    and the drop."""
    enter, dropped = s.drop(paths, QtCore.Qt.DropAction.CopyAction | QtCore.Qt.DropAction.MoveAction, proposed)
    return {"enter": [enter.isAccepted(), enter.dropAction().name],
            "drop": [dropped.isAccepted(), dropped.dropAction().name]}


def press_key(widget, key):
    for kind in (QtCore.QEvent.Type.KeyPress, QtCore.QEvent.Type.KeyRelease):
        QtWidgets.QApplication.sendEvent(widget, QtGui.QKeyEvent(kind, key, QtCore.Qt.KeyboardModifier.NoModifier))


def screenshot(s, name):
    """With DOVE_TEST_SCREENSHOTS set, the window as the screen shows it,
    saved there as `name`."""
    folder = os.environ.get("DOVE_TEST_SCREENSHOTS")
    if not folder:
        return
    s.window.repaint()
    QtWidgets.QApplication.processEvents()
    frame = s.window.frameGeometry()
    shot = QtWidgets.QApplication.primaryScreen().grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
    shot.save(os.path.join(folder, name), "PNG")


def status_text(s):
    return s.window.statusBar().currentMessage()


def case_focus_and_keys(s, paths):
    s.browse(paths["job"])
    after_choice = focused(s)
    s.ui.textBrowser.setPlainText("")
    press_key(s.ui.pushButton_2, QtCore.Qt.Key.Key_Return)
    s.wait_until(lambda: s.idle() and s.lines(), WAIT_MS)
    after_return = s.lines()
    after_run = focused(s)
    press_key(s.ui.pushButton_2, QtCore.Qt.Key.Key_Enter)
    s.wait_until(s.idle, WAIT_MS)
    screenshot(s, "window-refusal.png")
    return {"after_choice": after_choice, "after_run": after_run, "after_return": after_return,
            "after_enter": s.lines(),
            "message_area_tab_stop": bool(s.ui.textBrowser.focusPolicy() & QtCore.Qt.FocusPolicy.TabFocus)}


def case_choice_kept(s, paths):
    s.browse(paths["job"])
    chosen = {"file_path": s.main.file_path, "label": s.ui.label.text()}
    s.ui.textBrowser.setPlainText("earlier")
    s.browse(None)
    cancelled = {"file_path": s.main.file_path, "label": s.ui.label.text(), "message": s.lines()}
    s.browse(paths["missing"])
    missing = {"file_path": s.main.file_path, "label": s.ui.label.text(), "message": s.lines()}
    return {"chosen": chosen, "cancelled": cancelled, "missing": missing}


def case_converting(s, paths):
    s.browse(paths["large"])
    s.ui.textBrowser.setPlainText("the data saved succesfully")
    sampler = Sampler(s, lambda: os.path.exists(paths["large"] + ".tmp"),
                      lambda: {"message": s.lines(), "status": status_text(s)})
    run_and_wait(s)
    samples = sampler.stop()
    return {"messages": sorted({tuple(sample["message"]) for sample in samples}),
            "steps": sorted({sample["status"] for sample in samples}), "after": s.lines(),
            "status_after": status_text(s)}


def case_drop_actions(s, paths):
    found = {"move proposed": drop(s, [paths["job"]]),
             "copy proposed": drop(s, [paths["other"]], QtCore.Qt.DropAction.CopyAction)}
    s.wait_until(lambda: s.idle() and "archives converted" in s.ui.textBrowser.toPlainText(), WAIT_MS)
    return found


def case_drops_report_as_they_go(s, paths):
    dropped = [paths["first"], paths["second"], paths["third"]]
    third_busy = lambda: os.path.exists(paths["third"] + ".tmp")
    sampler = Sampler(s, third_busy, s.lines)
    drop(s, dropped)
    s.wait_until(lambda: s.idle() and len(s.lines()) > len(dropped), WAIT_MS)
    during_third = sampler.stop()
    scroll = s.ui.textBrowser.verticalScrollBar()
    return {"during_third": during_third[:1], "lines": s.lines(), "file_path": s.main.file_path,
            "label": s.ui.label.text(), "follows_newest": scroll.value() == scroll.maximum()}


def case_drop_during_work(s, paths):
    s.browse(paths["large"])
    queued = {}

    def drop_once():
        if os.path.exists(paths["large"] + ".tmp") and not queued:
            queued["result"] = drop(s, [paths["small"]])
            queued["lines"] = s.lines()
    sampler = Sampler(s, lambda: True, drop_once)
    s.ui.pushButton_2.click()
    # Idle once the run is done, and again once the drop is: the summary
    # comes last.
    s.wait_until(lambda: s.idle() and queued and "archives converted" in "".join(s.lines()[-1:]), WAIT_MS)
    sampler.stop()
    return {"while_converting": queued.get("lines"), "lines": s.lines(), "file_path": s.main.file_path}


def case_drop_during_a_refused_run(s, paths):
    # The drop comes in as the copy's step is first shown, inside the run;
    # the run's refusal is told only after its archive is let go.
    s.browse(paths["no_recipe"])
    queued = {}

    def drop_once(message):
        if message and not queued:
            queued["result"] = drop(s, [paths["small"]])
    s.window.statusBar().messageChanged.connect(drop_once)
    s.ui.pushButton_2.click()
    s.wait_until(lambda: s.idle() and queued and "archives converted" in "".join(s.lines()[-1:]), WAIT_MS)
    s.window.statusBar().messageChanged.disconnect(drop_once)
    return {"dropped": bool(queued), "lines": s.lines()}


def case_many_drops(s, paths):
    names = sorted(name for name in paths if name.startswith("drop"))
    drop(s, [paths[name] for name in names])
    s.wait_until(lambda: s.idle() and len(s.lines()) > len(names), WAIT_MS)
    screenshot(s, "window-drop-summary.png")
    scroll = s.ui.textBrowser.verticalScrollBar()
    return {"lines": s.lines(), "follows_newest": scroll.value() == scroll.maximum(),
            "scrolls": scroll.maximum() > 0, "scroll": [scroll.value(), scroll.maximum()]}


def case_label_elides(s, paths):
    s.browse(paths["long"])
    seen = {}
    for width in (900, 560, 1200):
        s.window.resize(width, s.window.height())
        s.wait_until(lambda: s.ui.label.width() > 0 and s.window.width() == width, 2000)
        QtWidgets.QApplication.processEvents()
        label = s.ui.label
        seen[str(width)] = {"text": label.text(), "tooltip": label.toolTip(),
                            "fits": label.fontMetrics().horizontalAdvance(label.text()) <= label.contentsRect().width()}
    return seen


def drive(s):
    s.wait_until(lambda: s.window.isVisible() and s.window.windowHandle().isExposed(), 5000)
    screenshot(s, "window-idle.png")
    for name, paths in json.loads(sys.argv[1]):
        try:
            s.record(name, globals()["case_" + name](s, paths))
        except BaseException:
            s.record(name, {"case_error": traceback.format_exc()})
        s.wait_until(s.idle, WAIT_MS)
