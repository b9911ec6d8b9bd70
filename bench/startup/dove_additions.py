"""Stand-ins for what dove adds natively to its module text (app/dove.py), so
that the start-up benchmark can run that text as a plain file.

Only the module body runs there: the window is built, shown and closed at
once, and no button is pressed. What the body calls costs nothing here; the
rest exists only so that the text imports, and refuses to stand in for the
program's conversion.
"""


def prepare_window(main_window, ui):
    pass


def guard_handler(handler):
    return handler


def only_in_dove(*args, **kwargs):
    raise NotImplementedError("the conversion runs in dove itself, not in this plain run of its text")


BusyWindow = HeldArchive = TemporaryArchive = only_in_dove
call_off_window = check_description = event_loop_running = give_window_a_turn = only_in_dove
missing_entry = show_chosen_path = show_outcome = typed_as_chosen = only_in_dove
