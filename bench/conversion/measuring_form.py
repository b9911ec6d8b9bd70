"""The conversion benchmark's stand-in for the form module.

Installed beside dove as UI_Main, with the real form beside it as
dove_real_form. It builds the real window, then, inside the running event
loop (so start-up is behind it), measures the program's own conversion and
writes the findings to the JSON file named by DOVE_BENCH_REPORT; closing the
window then ends the program.

Every conversion works on a fresh copy, made in the folder DOVE_BENCH_WORK,
of an archive that is never changed itself. Around every conversion a 5 ms
QTimer records when the window's thread gets to its events.

DOVE_BENCH_MODE=timing (DOVE_BENCH_ARCHIVE, DOVE_BENCH_WIDE_ARCHIVE,
DOVE_BENCH_RUNS): the conversion against a plain file copy flushed to the
disk, in turns, also with the members copied through the read/write loop
(DOVE_COPY_LOOP=1) and by the kernel (DOVE_COPY_LOOP=0), and with this
thread, and so every thread the conversion starts, held to two cores (the
copy too); the conversion of the wide archive
for the window's responsiveness; the conversion without the flush, the same
steps in plain Python and the time of each step of the conversion, for
comparison.

DOVE_BENCH_MODE=press (DOVE_BENCH_ARCHIVE, DOVE_BENCH_MARKS, DOVE_BENCH_PRESS_DELAY_MS):
what the user waits for, in a process of its own: once the window has been
idle as long as a user takes to choose a job archive, the click on run (the
first press of the process), then a later press and change_info_file called
directly, each followed by the plain copy of the same archive; every call
cut into its steps (the program's native moments from DOVE_BENCH_MARKS, the
runtime calls it makes by name timed here), the window's longest gap, and the
memory high-water mark of the first press.

DOVE_BENCH_MODE=memory (DOVE_BENCH_ARCHIVE): the memory high-water mark
before and after one conversion; with DOVE_BENCH_STRETCHES=1, then that of
each stretch of a second conversion, cut at the calls it makes by name.
"""
import io
import json
import os
import shutil
import sys
import time
import traceback
import zipfile

from PyQt6 import QtCore

from dove_real_form import Ui_MainWindow as _RealForm

DESCRIPTION = "pcbj.info"
SAVED_MESSAGE = "the data saved succesfully"
TICK_INTERVAL_MS = 5


def status_kib(field):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"/proc/self/status has no {field}")


def high_water_mark_kib():
    return status_kib("VmHWM")


def reset_high_water_mark():
    """Sets the high-water mark back to what is resident now."""
    with open("/proc/self/clear_refs", "w", encoding="ascii") as clear_refs:
        clear_refs.write("5")


def settle_disk():
    """Writes back what earlier runs left dirty, so that it is not written
    during the next timed run."""
    os.sync()


def copy_and_flush(source, target):
    shutil.copyfile(source, target)
    descriptor = os.open(target, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


# The program's conversion as plain Python in the same runtime: the same
# reader, the copy as zipfile does it (recompressing), the same writer.
def plain_conversion(path):
    import pandas as pd
    with zipfile.ZipFile(path) as archive, archive.open(DESCRIPTION) as member:
        data = pd.read_json(member, orient="index", precise_float=True).to_dict()
    for layer in data[0]["Layers"]:
        layer.pop("LayerStartPosZInUM")
    data[0].pop("Recipe")
    temp_path = path + ".tmp"
    with zipfile.ZipFile(path) as original, open(temp_path, "xb") as file:
        with zipfile.ZipFile(file, "w") as temp:
            temp.comment = original.comment
            for info in original.infolist():
                if info.filename != DESCRIPTION:
                    temp.writestr(info, original.read(info))
            temp.writestr(DESCRIPTION, json.dumps(data[0], indent=4).encode("utf-8"))
        file.flush()
        os.fsync(file.fileno())
    os.replace(temp_path, path)


class Patched:
    """Puts wrappers in place of attributes for the length of a with block."""

    def __init__(self, replacements):
        self.replacements = replacements  # (owner, name, make_wrapper(original))
        self.saved = []

    def __enter__(self):
        self.saved = []
        for owner, name, make in self.replacements:
            original = getattr(owner, name)
            self.saved.append((owner, name, original))
            setattr(owner, name, make(original))
        return self

    def __exit__(self, *failure):
        for owner, name, original in reversed(self.saved):
            setattr(owner, name, original)


def skipping_fsync():
    return Patched([(os, "fsync", lambda original: lambda descriptor: None)])


class Environment:
    """Sets an environment variable for the length of a with block: the
    program reads DOVE_COPY_LOOP at each conversion."""

    def __init__(self, name, value):
        self.name, self.value = name, value

    def __enter__(self):
        os.environ[self.name] = self.value
        return self

    def __exit__(self, *failure):
        del os.environ[self.name]


def copying_through_loop():
    return Environment("DOVE_COPY_LOOP", "1")


def copying_by_kernel():
    return Environment("DOVE_COPY_LOOP", "0")


class TwoCores:
    """Holds this thread to two cores (the first two it may use) for the
    length of a with block. The threads a conversion starts inherit it, so
    the copy, its checks, the description's text and the flush all share
    those two, and so does the plain copy."""

    def __enter__(self):
        self.saved = os.sched_getaffinity(0)
        os.sched_setaffinity(0, sorted(self.saved)[:2])
        return self

    def __exit__(self, *failure):
        os.sched_setaffinity(0, self.saved)


class TimedCalls:
    """While entered, wraps each function of `timed` ((owner, attribute,
    label) triples), noting each call's (label, start, end) in spans."""

    def __init__(self, timed):
        self.spans = []
        self.patched = Patched([(owner, attribute, self.timing(name)) for owner, attribute, name in timed])

    def timing(self, name):
        def make(original):
            def timed(*args, **kwargs):
                start = time.perf_counter()
                try:
                    return original(*args, **kwargs)
                finally:
                    self.spans.append((name, start, time.perf_counter()))
            return timed
        return make

    def __enter__(self):
        self.patched.__enter__()
        return self

    def __exit__(self, *failure):
        self.patched.__exit__(*failure)


class Steps(TimedCalls):
    """Times what the conversion calls by name: the functions it looks up
    in the runtime at each call (pandas' reader, json, os, the rewrite
    itself) are wrapped while one conversion runs. What is left over is the
    native work between them: opening the archive, the layer loop, the
    comparison of the two readings."""

    def __init__(self, main):
        import pandas
        # Neither json.loads nor json.dumps: wrapped, neither would be json's
        # own, and the program would call them in place of checking the
        # description and writing its text natively.
        super().__init__([(pandas, "read_json", "read_json"), (os, "fsync", "os.fsync"),
                          (io, "BytesIO", "io.BytesIO")])


class StretchPeaks:
    """The memory peak of each stretch of one conversion, cut where it calls
    pandas' reader: at each cut the high-water mark of the
    stretch that ends is read and set back. Each peak is taken above what was
    resident when the conversion started. The member copy runs from the
    opening on, beside every stretch."""

    def __init__(self):
        import pandas
        self.cuts = []
        # Not json.loads nor json.dumps, as in Steps.
        self.patched = Patched([(pandas, "read_json", self.cutting("read_json"))])

    def cut(self, label):
        self.cuts.append((label, high_water_mark_kib()))
        reset_high_water_mark()

    def cutting(self, name):
        def make(original):
            def cut_around(*args, **kwargs):
                self.cut(f"before {name}")
                try:
                    return original(*args, **kwargs)
                finally:
                    self.cut(name)
            return cut_around
        return make

    def __enter__(self):
        self.start_kib = status_kib("VmRSS")
        reset_high_water_mark()
        self.patched.__enter__()
        return self

    def __exit__(self, *failure):
        self.patched.__exit__(*failure)
        self.cut("to the end")

    def peaks(self):
        return [(label, (peak - self.start_kib) * 1024) for label, peak in self.cuts]


# What lies between two moments of a conversion with its calls timed, where
# the code says so. The member copy starts with the opening and runs beside
# everything up to os.fsync.
STRETCHES = {
    ("call", "io.BytesIO starts"): "opening the archive, starting the copy, reading pcbj.info",
    ("io.BytesIO ends", "read_json starts"): "handing the text to pandas",
    ("read_json ends", "os.fsync starts"): "to_dict, layer loop, closing the reader, the description check, the new "
                                           "text and the rest of the member copy beside it, writing pcbj.info and "
                                           "the directory",
    ("os.fsync ends", "return"): "the replace, the folder's fsync, the message, closing the held archive",
}
LABELS = {"os.fsync": "os.fsync, beside the check of what was written"}
def stretches(start, spans, end):
    """The conversion cut at every timed call's start and end: (label,
    begin, end) in order, each labelled by what lies between."""
    moments = [("call", start), ("return", end)]
    for name, begin, finish in spans:
        moments += [(f"{name} starts", begin), (f"{name} ends", finish)]
    moments.sort(key=lambda moment: moment[1])
    cut = []
    for (first, begin), (second, finish) in zip(moments, moments[1:]):
        if first.endswith(" starts") and second == first.replace(" starts", " ends"):
            label = LABELS.get(first[:-len(" starts")], first[:-len(" starts")])
        else:
            label = STRETCHES.get((first, second), f"{first} .. {second}")
        cut.append((label, begin, finish))
    return cut


class PressSpans(TimedCalls):
    """Times the runtime calls a conversion makes by name: pandas' reader and
    its to_dict, and os.fsync. Not json.loads nor json.dumps: the program
    checks the description and writes the new text natively only where they
    are json's own, and marks both itself (a program that calls json.dumps
    has no such marks, and json.dumps is timed here then, with
    DOVE_BENCH_WRAP_DUMPS=1)."""

    def __init__(self):
        import pandas
        wrap_dumps = os.environ.get("DOVE_BENCH_WRAP_DUMPS") == "1"
        super().__init__([(pandas, "read_json", "read_json"), (pandas.DataFrame, "to_dict", "to_dict"),
                          (os, "fsync", "os.fsync")]
                         + ([(json, "dumps", "json.dumps")] if wrap_dumps else []))


class PressPeak:
    """The memory high-water mark of what follows, above what was resident
    at its start."""

    def __init__(self):
        reset_high_water_mark()
        self.start_kib = status_kib("VmRSS")

    def above_start(self):
        return (high_water_mark_kib() - self.start_kib) * 1024


def read_marks(path):
    marks = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            name, moment = line.rstrip("\n").split("\t")
            marks.setdefault(name, float(moment))
    return marks


# Each step of a press as (begin, end) after the call's start. The native
# steps, the description check among them, lie between the program's marks;
# pandas' reading and the flush are the calls timed by name. A step whose moments are missing is
# left out.
NATIVE_STEPS = [
    ("open + lock", "call", "opened"),
    ("reading pcbj.info", "opened", "description read"),
    ("description check", "check started", "check ended"),
    ("everything before the copy", "call", "copy started"),
    ("member copy + checks", "copy started", "copied"),
    ("pcbj.info + directory written", "copied", "finished"),
    ("read-back check", "finished", "checked"),
    ("json.dumps", "text started", "text made"),
    ("exchange", "flushed", "replaced"),
    ("after the exchange", "replaced", "return"),
]


def press_steps(start, marks, spans, end):
    moments = dict(marks, call=start, **{"return": end})
    moments.setdefault("copy started", moments.get("temporary created"))  # where the copy starts no earlier
    steps = {}
    for name, first, last in NATIVE_STEPS:
        if moments.get(first) is not None and moments.get(last) is not None:
            steps[name] = [moments[first] - start, moments[last] - start]
    totals = {}
    for name, begin, finish in spans:
        label = {"read_json": "pandas read", "to_dict": "pandas read", "json.dumps": "json.dumps",
                 "os.fsync": "fsync"}[name]
        first, last = totals.get(label, [begin - start, finish - start])
        totals[label] = [min(first, begin - start), max(last, finish - start)]
    steps.update(totals)
    return steps


# The step of the window's thread that the longest gap overlaps most: the
# steps that run beside the copy on threads of their own are left out.
THREAD_STEPS = {"member copy + checks", "json.dumps", "read-back check", "fsync"}


def gap_falls_in(steps, begin, end):
    overlaps = {name: min(last, end) - max(first, begin) for name, (first, last) in steps.items()
                if name not in THREAD_STEPS and name != "everything before the copy"}
    overlaps = {name: overlap for name, overlap in overlaps.items() if overlap > 0}
    return max(overlaps, key=overlaps.get) if overlaps else "waiting for the threads"


def longest_gap(start, ticks, end):
    moments = [start] + ticks + [end]
    gaps = [(b - a, a, b) for a, b in zip(moments, moments[1:])]
    return max(gaps)


def archive_names(path):
    with zipfile.ZipFile(path) as archive:
        return [info.filename for info in archive.infolist()]


class Measurement:
    def __init__(self, ui):
        self.ui = ui
        self.main = sys.modules["__main__"]
        self.work = os.environ["DOVE_BENCH_WORK"]
        self.runs = int(os.environ.get("DOVE_BENCH_RUNS", "7"))
        self.expected = {}
        self.report = {}

    def figure(self, name, value):
        self.report.setdefault(name, []).append(value)

    def fresh_copy(self, source, name):
        path = os.path.join(self.work, name)
        shutil.copyfile(source, path)
        return path

    # The names the converted archive must have: the job's, in order, with
    # the description moved last. Read before the first conversion of each
    # archive and kept, so that no check reads the source again later.
    def expected_names(self, source):
        if source not in self.expected:
            names = [name for name in archive_names(source) if name != DESCRIPTION]
            self.expected[source] = names + [DESCRIPTION]
        return self.expected[source]

    # The timer starts just before the call and the clock stops just after
    # it: the first and the last stretch without a tick count as gaps too.
    def convert(self, path):
        self.ui.textBrowser.clear()
        settle_disk()
        ticks = []
        timer = QtCore.QTimer()
        timer.setInterval(TICK_INTERVAL_MS)
        timer.timeout.connect(lambda: ticks.append(time.perf_counter()))
        start = time.perf_counter()
        timer.start()
        result = self.main.change_info_file([path])
        end = time.perf_counter()
        timer.stop()
        if result is not None:
            raise RuntimeError(f"change_info_file returned {result!r:.200}, not None")
        return start, ticks, end

    def check_archive(self, path, source):
        if os.path.exists(path + ".tmp"):
            raise RuntimeError("the temporary archive was left behind")
        if archive_names(path) != self.expected_names(source):
            raise RuntimeError("the converted archive's members are not the job's, description last")
        with zipfile.ZipFile(path) as archive:
            description = json.loads(archive.read(DESCRIPTION))
        if "Recipe" in description or any("LayerStartPosZInUM" in layer for layer in description["Layers"]):
            raise RuntimeError("the converted description still has what the conversion removes")

    # Checked after the timing and the memory reading, as it reads the
    # whole description again.
    def check_converted(self, path, source):
        message = self.ui.textBrowser.toPlainText()
        if SAVED_MESSAGE not in message:
            raise RuntimeError(f"the message area shows {message!r}")
        self.check_archive(path, source)

    def conversion(self, source, figure, context=None):
        self.expected_names(source)
        path = self.fresh_copy(source, "conversion.zip")
        with context if context is not None else Patched([]):
            start, ticks, end = self.convert(path)
        self.check_converted(path, source)
        os.remove(path)
        self.figure(figure + "_s", end - start)
        gap, gap_start, gap_end = longest_gap(start, ticks, end)
        self.figure(figure + "_gap_s", gap)
        self.figure(figure + "_first_gap_s", (ticks[0] if ticks else end) - start)
        self.figure(figure + "_last_gap_s", end - (ticks[-1] if ticks else start))
        return start, (gap_start, gap_end), end

    def copy_run(self, source, figure="copy"):
        target = os.path.join(self.work, "copy.zip")
        settle_disk()
        start = time.perf_counter()
        copy_and_flush(source, target)
        self.figure(figure + "_s", time.perf_counter() - start)
        os.remove(target)

    def plain_conversion_run(self, source):
        path = self.fresh_copy(source, "plain.zip")
        settle_disk()
        start = time.perf_counter()
        plain_conversion(path)
        self.figure("plain_conversion_s", time.perf_counter() - start)
        self.check_archive(path, source)
        os.remove(path)

    # Each stretch's share of one conversion, and the stretch that the
    # longest gap between ticks overlapped most.
    def steps_run(self, source):
        steps = Steps(self.main)
        start, gap, end = self.conversion(source, "stepped", steps)
        cut = stretches(start, steps.spans, end)
        for label, begin, finish in cut:
            self.report.setdefault("steps_s", {}).setdefault(label, []).append(finish - begin)
        overlaps = {label: min(finish, gap[1]) - max(begin, gap[0]) for label, begin, finish in cut}
        self.figure("stepped_gap_part", max(overlaps, key=overlaps.get))
        self.figure("stepped_gap_at_s", [gap[0] - start, gap[1] - start])
        self.figure("stepped_order", [label for label, _, _ in cut])

    def record_archive(self, name, path):
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
        self.report[name] = {"members": len(infos), "members_bytes": sum(info.file_size for info in infos),
                             "archive_bytes": os.path.getsize(path)}

    # The conversion and the plain copy take turns, and so do the other
    # figures, so that a slow spell of the machine does not fall on one of
    # them only.
    def timing(self):
        source = os.environ["DOVE_BENCH_ARCHIVE"]
        wide = os.environ["DOVE_BENCH_WIDE_ARCHIVE"]
        self.record_archive("archive", source)
        self.record_archive("wide_archive", wide)
        for _ in range(self.runs):
            self.conversion(source, "conversion")
            self.copy_run(source)
            self.conversion(source, "loop", copying_through_loop())
            self.conversion(source, "kernel", copying_by_kernel())
            with TwoCores():
                self.conversion(source, "two_cores")
                self.copy_run(source, "two_cores_copy")
            self.conversion(wide, "wide")
            self.conversion(source, "unflushed", skipping_fsync())
            self.steps_run(source)
            self.plain_conversion_run(source)

    def memory(self):
        source = os.environ["DOVE_BENCH_ARCHIVE"]
        self.record_archive("archive", source)
        self.expected_names(source)
        path = self.fresh_copy(source, "memory.zip")
        self.report["hwm_before_kib"] = high_water_mark_kib()
        start, ticks, end = self.convert(path)
        self.report["hwm_after_kib"] = high_water_mark_kib()
        self.check_converted(path, source)
        os.remove(path)
        self.report["conversion_s"] = end - start
        self.report["gap_s"] = longest_gap(start, ticks, end)[0]
        if os.environ.get("DOVE_BENCH_STRETCHES") == "1":
            self.stretch_peaks(source)

    def stretch_peaks(self, source):
        path = self.fresh_copy(source, "stretches.zip")
        with StretchPeaks() as stretches:
            self.convert(path)
        self.check_converted(path, source)
        os.remove(path)
        self.report["stretch_peaks"] = stretches.peaks()

    # One press or direct call, cut into its steps: each step's begin and
    # end after the call's start, from the program's marks and the calls
    # timed by name.
    def timed_press(self, source, figure, press):
        marks_path = os.environ["DOVE_BENCH_MARKS"]
        path = self.fresh_copy(source, "press.zip")
        self.main.file_path = [path]
        self.ui.textBrowser.clear()
        settle_disk()
        if os.path.exists(marks_path):
            os.remove(marks_path)
        ticks = []
        timer = QtCore.QTimer()
        timer.setInterval(TICK_INTERVAL_MS)
        timer.timeout.connect(lambda: ticks.append(time.perf_counter()))
        peak = PressPeak()
        with PressSpans() as spans:
            start = time.perf_counter()
            timer.start()
            press(path)
            end = time.perf_counter()
            timer.stop()
        resident_peak = peak.above_start()
        self.check_converted(path, source)
        os.remove(path)
        self.figure(figure + "_s", end - start)
        gap, gap_start, gap_end = longest_gap(start, ticks, end)
        self.figure(figure + "_gap_s", gap)
        self.figure(figure + "_peak_bytes", resident_peak)
        steps = press_steps(start, read_marks(marks_path), spans.spans, end)
        self.figure(figure + "_steps", steps)
        self.figure(figure + "_gap_in", gap_falls_in(steps, gap_start - start, gap_end - start))

    def click_run(self, path):
        self.ui.pushButton_2.click()

    def call_directly(self, path):
        result = self.main.change_info_file([path])
        if result is not None:
            raise RuntimeError(f"change_info_file returned {result!r:.200}, not None")

    def presses(self):
        source = os.environ["DOVE_BENCH_ARCHIVE"]
        self.record_archive("archive", source)
        self.expected_names(source)
        with zipfile.ZipFile(source) as archive:
            self.report["description_bytes"] = archive.getinfo(DESCRIPTION).file_size
        self.timed_press(source, "first_press", self.click_run)
        self.copy_run(source, "first_press_copy")
        self.timed_press(source, "later_press", self.click_run)
        self.copy_run(source, "later_press_copy")
        self.timed_press(source, "direct", self.call_directly)
        self.copy_run(source, "direct_copy")

    def run(self):
        mode = os.environ.get("DOVE_BENCH_MODE", "timing")
        if mode == "press":
            self.presses()
        elif mode == "memory":
            self.memory()
        elif mode == "timing":
            self.timing()
        else:
            raise RuntimeError(f"no such DOVE_BENCH_MODE: {mode!r}")


def measure_and_close(ui, window):
    report = {}
    try:
        measurement = Measurement(ui)
        report = measurement.report
        measurement.run()
    except BaseException:
        report["error"] = traceback.format_exc()
    finally:
        with open(os.environ["DOVE_BENCH_REPORT"], "w", encoding="utf-8") as f:
            json.dump(report, f, indent=1)
        window.close()


class Ui_MainWindow(_RealForm):
    def setupUi(self, MainWindow):
        super().setupUi(MainWindow)
        delay = int(os.environ.get("DOVE_BENCH_PRESS_DELAY_MS", "0"))
        QtCore.QTimer.singleShot(delay, lambda: measure_and_close(self, MainWindow))
