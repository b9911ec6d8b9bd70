"""The conversion benchmark's stand-in for the form module.

Installed beside dove as UI_Main, with the real form beside it as
dove_real_form. It builds the real window, then, inside the running event
loop (so start-up is behind it), times the program's own conversion against
the same steps written in plain Python, the same conversion without the
flush to the disk, a plain zipfile copy of the same members and a plain file
copy, and keeps the
peak memory of the first conversion. The findings go to the JSON file named
by DOVE_BENCH_REPORT; closing the window then ends the program.

DOVE_BENCH_ARCHIVE names the job archive to measure on (never changed: every
run works on a fresh copy beside it), DOVE_BENCH_RUNS how many times each
timing is taken. With DOVE_BENCH_MODE=plain-memory the program instead takes
the peak memory of the same conversion written as plain Python, in a process
of its own, for comparison.
"""
import json
import os
import resource
import shutil
import sys
import time
import traceback
import zipfile

from PyQt6 import QtCore

from dove_real_form import Ui_MainWindow as _RealForm

DESCRIPTION = "pcbj.info"
SAVED_MESSAGE = "the data saved succesfully"


def max_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def timed(action, *args):
    start = time.perf_counter()
    result = action(*args)
    return time.perf_counter() - start, result


def plain_member_copy(source, target):
    with zipfile.ZipFile(source) as a, zipfile.ZipFile(target, "w") as b:
        for i in a.infolist():
            if i.filename != DESCRIPTION:
                b.writestr(i, a.read(i))


# The program's conversion as plain Python in the same runtime, for the
# memory comparison: same reader, same copy, same writer.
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


# Skips the flush to the disk, to show what it costs and what the copy
# itself costs against the plain loop.
class FsyncSkipped:
    def __enter__(self):
        self.fsync = os.fsync
        os.fsync = lambda descriptor: None

    def __exit__(self, *failure):
        os.fsync = self.fsync


def settle_disk():
    """Writes back what earlier runs left dirty, so that it is not written
    during the next timed run."""
    os.sync()


def converted_description(path):
    with zipfile.ZipFile(path) as archive:
        names = [info.filename for info in archive.infolist()]
        return names, json.loads(archive.read(DESCRIPTION))


class Measurement:
    def __init__(self, ui):
        self.ui = ui
        self.source = os.environ["DOVE_BENCH_ARCHIVE"]
        self.runs = int(os.environ.get("DOVE_BENCH_RUNS", "5"))
        self.folder = os.path.dirname(self.source)
        self.report = {"conversion_s": [], "unflushed_s": [], "plain_conversion_s": [], "loop_s": [],
                       "copy_s": []}

    def work_path(self, name):
        return os.path.join(self.folder, name)

    def fresh_copy(self, name):
        path = self.work_path(name)
        elapsed, _ = timed(shutil.copyfile, self.source, path)
        self.report["copy_s"].append(elapsed)
        return path

    def convert(self, path, figure="conversion_s"):
        self.ui.textBrowser.clear()
        settle_disk()
        elapsed, result = timed(sys.modules["__main__"].change_info_file, [path])
        if result is not None:
            raise RuntimeError(f"change_info_file returned {result!r:.200}, not None")
        self.report[figure].append(elapsed)

    # Read only after the first conversion, which starts from the bare
    # runtime's memory.
    def expected_names(self):
        with zipfile.ZipFile(self.source) as archive:
            names = [info.filename for info in archive.infolist()]
        return [name for name in names if name != DESCRIPTION] + [DESCRIPTION]

    # Checked after the timing and the memory reading, as it reads the
    # whole description again.
    def check_converted(self, path):
        message = self.ui.textBrowser.toPlainText()
        if SAVED_MESSAGE not in message:
            raise RuntimeError(f"the message area shows {message!r}")
        if os.path.exists(path + ".tmp"):
            raise RuntimeError("the temporary archive was left behind")
        names, description = converted_description(path)
        if names != self.expected_names():
            raise RuntimeError("the converted archive's members are not the job's, description last")
        layers = description["Layers"]
        if "Recipe" in description or any("LayerStartPosZInUM" in layer for layer in layers):
            raise RuntimeError("the converted description still has what the conversion removes")

    def conversion_run(self):
        path = self.fresh_copy("conversion.zip")
        self.convert(path)
        self.check_converted(path)
        os.remove(path)

    def unflushed_conversion_run(self):
        path = self.fresh_copy("conversion.zip")
        with FsyncSkipped():
            self.convert(path, "unflushed_s")
        self.check_converted(path)
        os.remove(path)

    def plain_conversion_run(self):
        path = self.fresh_copy("plain.zip")
        settle_disk()
        elapsed, _ = timed(plain_conversion, path)
        self.report["plain_conversion_s"].append(elapsed)
        os.remove(path)

    def plain_memory(self):
        path = self.fresh_copy("plain.zip")
        self.report["rss_before_kib"] = max_rss_kib()
        plain_conversion(path)
        self.report["rss_after_kib"] = max_rss_kib()
        os.remove(path)

    def first_conversion(self):
        path = self.fresh_copy("conversion.zip")
        self.report["rss_before_kib"] = max_rss_kib()
        self.convert(path)
        self.report["rss_after_kib"] = max_rss_kib()
        self.check_converted(path)
        os.remove(path)

    def loop_run(self):
        source = self.fresh_copy("loop-source.zip")
        target = self.work_path("loop-target.zip")
        settle_disk()
        elapsed, _ = timed(plain_member_copy, source, target)
        self.report["loop_s"].append(elapsed)
        os.remove(source)
        os.remove(target)

    def record_archive(self):
        with zipfile.ZipFile(self.source) as archive:
            infos = archive.infolist()
        largest = max(infos, key=lambda info: info.file_size)
        self.report.update({
            "members": len(infos),
            "members_bytes": sum(info.file_size for info in infos),
            "archive_bytes": os.path.getsize(self.source),
            "largest_member": largest.filename,
            "largest_member_bytes": largest.file_size,
        })

    def other_runs(self):
        self.plain_conversion_run()
        self.loop_run()
        self.unflushed_conversion_run()

    # The conversion comes first, so the high-water mark after it is its
    # own; afterwards the two copies take turns, so that a slow spell of the
    # machine does not fall on one of them only.
    def run(self):
        if os.environ.get("DOVE_BENCH_MODE") == "plain-memory":
            self.plain_memory()
            return
        self.first_conversion()
        self.other_runs()
        for _ in range(self.runs - 1):
            self.conversion_run()
            self.other_runs()
        self.record_archive()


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
        QtCore.QTimer.singleShot(0, lambda: measure_and_close(self, MainWindow))
