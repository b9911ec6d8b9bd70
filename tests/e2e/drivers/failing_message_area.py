"""Converts the archive named by the first argument with a message area that
fails to show the message, and records the exception being handled while it
was asked to, and what the conversion then raised."""
import sys
import traceback

seen = []


class FailingMessageArea:
    def setPlainText(self, text):
        seen.append(repr(sys.exception()))
        raise RuntimeError("cannot show " + text[:6])


def drive(s):
    ui = s.main.ui
    s.main.ui = type("Form", (), {"textBrowser": FailingMessageArea()})()
    try:
        s.main.change_info_file([sys.argv[1]])
    except RuntimeError as error:
        s.record("error", [str(error), repr(error.__context__),
                           [[f.name, f.lineno] for f in traceback.extract_tb(error.__traceback__)][1:3]])
    finally:
        s.main.ui = ui
    s.record("seen", seen)
    s.record("after", repr(sys.exception()))
