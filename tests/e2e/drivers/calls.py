"""Runs the plan (a JSON file named by the first argument) case by case: one
call of a function of the program each, with a failure injected on request,
and records its outcome, the message area and whether a temporary archive is
left."""
import contextlib
import json
import os
import sys
import traceback


def injected(what):
    def fail(*args, **kwargs):
        raise OSError(28, "No space left on device (injected)")
    module, name = what.split(".")
    return module, name, fail


@contextlib.contextmanager
def failing(call):
    # The system call fails while the flag file names it (failing_calls.c).
    flag = os.environ["DOVE_TEST_FAIL_FLAG"]
    with open(flag, "w") as f:
        f.write(call)
    try:
        yield
    finally:
        os.remove(flag)


def temporary_files(folders):
    return {os.path.join(folder, name) for folder in folders for name in os.listdir(folder) if name.endswith(".tmp")}


def outcome_of(call):
    try:
        value = call()
    except BaseException as error:
        return {"raised": type(error).__name__, "error": str(error),
                "where": [[f.name, f.lineno] for f in traceback.extract_tb(error.__traceback__)],
                "sources": sorted({f.filename for f in traceback.extract_tb(error.__traceback__)
                                   if f.name in ("change_info_file", "save_data")}),
                "context": type(error.__context__).__name__ if error.__context__ else None,
                "notes": getattr(error, "__notes__", [])}
    if isinstance(value, dict):
        return {"returned": {"keys": [repr(k) for k in value], "entry_0": value.get(0)}}
    return {"returned": value}


def run_case(s, case):
    function = getattr(s.main, case["function"])
    args = case["args"]
    if case["function"] == "save_data":
        # "<object>" stands for a value that JSON has no text for.
        description = {name: object() if value == "<object>" else value for name, value in args[1].items()}
        args = [args[0], {0: description}]
    paths = case["args"][0] if case["function"] == "change_info_file" else case["args"][:1]
    folders = {os.path.dirname(path) for path in paths}
    before = temporary_files(folders)
    seen_while_reading = []
    with contextlib.ExitStack() as undo:
        if case.get("watch_reading"):
            # Whether the conversion's temporary archive stands beside the job
            # archive when pandas starts reading the description.
            pandas = vars(s.main)["pd"]
            read_json = pandas.read_json
            def watched(*args, **kwargs):
                seen_while_reading.append(bool(temporary_files(folders) - before))
                return read_json(*args, **kwargs)
            undo.callback(setattr, pandas, "read_json", read_json)
            pandas.read_json = watched
        if case.get("fail"):
            undo.enter_context(failing(case["fail"]))
        if case.get("unbind"):
            undo.callback(vars(s.main).__setitem__, case["unbind"], vars(s.main)[case["unbind"]])
            del vars(s.main)[case["unbind"]]
        if case.get("inject"):
            module, name, fail = injected(case["inject"])
            target = vars(s.main)[module]
            undo.callback(setattr, target, name, getattr(target, name))
            setattr(target, name, fail)
        s.ui.textBrowser.setPlainText("")
        outcome = outcome_of(lambda: function(*args))
    outcome["message"] = s.ui.textBrowser.toPlainText()
    # Whatever stood there before is the user's, not the conversion's.
    outcome["temp_left"] = bool(temporary_files(folders) - before)
    if case.get("watch_reading"):
        outcome["temporary_while_reading"] = seen_while_reading
    return outcome


def drive(s):
    with open(sys.argv[1], encoding="utf-8") as f:
        plan = json.load(f)
    s.record("outcomes", [run_case(s, case) for case in plan])
