"""Records whether the cyclic collector is on once the event loop runs, and
whether start-up froze what it made."""
import gc


def drive(s):
    s.record("collector", [gc.isenabled(), gc.get_freeze_count() > 0])
