"""Presses the buttons as a user would, marking each press on stderr so that
the test can tell what each printed. The first argument: the archives to
choose, as JSON [job, not a zip, damaged]."""
import json
import sys


def drive(s):
    job, not_a_zip, damaged = json.loads(sys.argv[1])
    messages = {}

    def press(label):
        s.ui.textBrowser.setPlainText("")
        print("@@ " + label, file=sys.stderr, flush=True)
        s.ui.pushButton_2.click()
        print("@@ end", file=sys.stderr, flush=True)
        messages[label] = s.ui.textBrowser.toPlainText()
    press("before browse")
    s.browse(None)
    press("after cancel")
    s.browse(job)
    press("first")
    press("second")
    s.browse(not_a_zip)
    press("not a zip")
    s.browse(damaged)
    press("damaged")
    s.record("messages", messages)
