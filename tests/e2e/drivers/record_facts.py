"""Records what Python code sees of the program module's functions, code
objects and frames, and the messages of a conversion and of a refused one.
The first argument: the two archives as JSON [convertible, without Recipe]."""
import json
import sys


def code_of(code):
    return {"name": code.co_name, "file": code.co_filename, "first": code.co_firstlineno,
            "argcount": code.co_argcount, "posonly": code.co_posonlyargcount, "kwonly": code.co_kwonlyargcount,
            "varnames": list(code.co_varnames), "flags": code.co_flags}


def module_frames(frame):
    """The frames of the module's text from `frame` down, innermost first."""
    main_file = sys.modules["__main__"].__file__
    frames = []
    while frame is not None:
        if frame.f_code.co_filename == main_file:
            frames.append([frame.f_code.co_name, frame.f_lineno])
        frame = frame.f_back
    return frames


def module_frame(frame):
    """The frame of the module body under `frame`."""
    while frame.f_code.co_name != "<module>" or frame.f_code.co_filename != sys.modules["__main__"].__file__:
        frame = frame.f_back
    return frame


def run_button_frame(s):
    """The code and line of the run button's function, and the frames under
    it, seen from the call it makes."""
    main = vars(s.main)
    seen = {}

    def change_info_file(file_path):
        caller = sys._getframe(1)
        seen.update(code=code_of(caller.f_code), frames=module_frames(caller), argument=file_path)

    real, main["change_info_file"] = main["change_info_file"], change_info_file
    main["file_path"] = ["chosen.zip"]
    try:
        s.ui.pushButton_2.click()
    finally:
        main["change_info_file"] = real
        del main["file_path"]
    return seen


def message_after_run(s, path):
    s.ui.textBrowser.setPlainText("")
    s.browse(path)
    s.ui.pushButton_2.click()
    return s.ui.textBrowser.toPlainText().splitlines()[0]


def drive(s):
    convertible, without_recipe = json.loads(sys.argv[1])
    main = vars(s.main)
    s.record("globals", list(main))
    s.record("functions", {name: dict(code_of(main[name].__code__), doc=main[name].__doc__)
                           for name in ("change_info_file", "save_data", "browse_files", "finish")})
    s.record("event_loop_frames", module_frames(sys._getframe()))
    s.record("module_code", code_of(module_frame(sys._getframe()).f_code))
    s.record("run_button", run_button_frame(s))
    s.record("messages", [message_after_run(s, convertible), message_after_run(s, without_recipe)])
