"""Converts each path of the plan (the JSON file named by the first argument)
and records the message shown, or the exception raised. With "swap", the
archive is replaced by another file while the rewrite flushes its temporary
archive, between reading the job and replacing it; with "edit", it is edited
in place then; with "swap_late", it is replaced between the last check and
the replace itself; with "arm", the preloaded failing_calls.c is armed then
with that flag, which is cleared after the case. With "barrier", two programs
start each case together."""
import json
import os
import sys
import time


def edit_in_place(path):
    # Same size, the modification time set back: rsync --inplace -t, touch -r.
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.seek(before.st_size // 2)
        byte = f.read(1)
        f.seek(before.st_size // 2)
        f.write(bytes([byte[0] ^ 0xFF]))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def converted(s, path, swap=None, edit=False, swap_late=None, arm=None):
    s.ui.textBrowser.setPlainText("")
    os_module = vars(s.main)["os"]
    real_fsync = os_module.fsync

    def fsync_after_swap(fd):
        if swap:
            os.replace(swap, path)
        if edit:
            edit_in_place(path)
        if swap_late:
            # Between the last check and the replace itself.
            s.arm_failing_calls("renameat2 swap " + swap_late)
        if arm:
            s.arm_failing_calls(arm)
        return real_fsync(fd)
    if swap or edit or swap_late or arm:
        os_module.fsync = fsync_after_swap
    try:
        s.main.change_info_file([path])
    except BaseException as error:
        return "raised %s: %s" % (type(error).__name__, error)
    finally:
        os_module.fsync = real_fsync
        s.disarm_failing_calls()
    return s.ui.textBrowser.toPlainText()


def wait_for(path, seconds=20):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.0005)


def drive(s):
    with open(sys.argv[1], encoding="utf-8") as f:
        plan = json.load(f)
    outcomes = []
    for index, case in enumerate(plan["cases"]):
        barrier = plan.get("barrier")
        if barrier:
            # Both processes start each round together.
            open("%s.%d.%d" % (barrier, index, plan["me"]), "w").close()
            wait_for("%s.%d.%d" % (barrier, index, 1 - plan["me"]))
        outcomes.append(converted(s, case["path"], case.get("swap"), case.get("edit"), case.get("swap_late"),
                                  case.get("arm")))
    s.record("outcomes", outcomes)
