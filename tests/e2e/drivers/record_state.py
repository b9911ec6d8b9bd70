"""Put beside dove_probe as dove_probe: records the state that start-up left,
as Python code sees it, into the file named by the first argument."""
import builtins
import inspect
import json
import os
import sys
import types


def caller_of_import():
    # Past this module's own frame and the import machinery's.
    frame = sys._getframe(1).f_back
    while frame is not None and frame.f_code.co_filename.startswith("<frozen "):
        frame = frame.f_back
    return None if frame is None else [frame.f_code.co_name, frame.f_code.co_filename, frame.f_lineno]


def stream(s):
    return None if s is None else {
        "type": type(s).__name__, "encoding": s.encoding,
        "write_through": getattr(s, "write_through", None),
        "line_buffering": s.line_buffering, "name": getattr(s.buffer, "name", None)}


main = sys.modules["__main__"]
state = {
    "argv": sys.argv,
    "path0": sys.path[0],
    "meta_path": [getattr(f, "__name__", type(f).__name__) for f in sys.meta_path],
    "no_site": sys.flags.no_site,
    "executable": sys.executable,
    "prefixes": [sys.prefix, sys.exec_prefix, sys.base_prefix, sys.base_exec_prefix],
    "site_imported": "site" in sys.modules,
    "dist_packages": [p for p in sys.path if p.endswith("dist-packages")],
    "types_patch_module": "torvex_types_patch" in sys.modules,
    "main_globals": sorted(main.__dict__),
    "main_name": main.__name__,
    "caller": caller_of_import(),
    "builtins_class": type(builtins).__name__,
    "getgeneratorstate": type(inspect.getgeneratorstate).__name__,
    "coroutine": type(types.coroutine).__name__,
    "generator_wrapper": types._GeneratorWrapper.__name__,
    "streams": [stream(sys.stdin), stream(sys.stdout), stream(sys.stderr)],
    "fd_targets": [os.readlink("/proc/self/fd/%d" % fd) for fd in (1, 2)],
}
print("console output goes somewhere without error")
with open(sys.argv[1], "w") as f:
    json.dump(state, f)
