"""The conversion benchmark: builds its job archives, runs dove with the
measuring form and prints what it measured, against the goals.

Usage: run_conversion_bench.py --dove DOVE --form UI_MAIN --bootstrap BOOTSTRAP --cache FOLDER
                               [--archive-bench ARCHIVE_BENCH] [--work FOLDER] [--runs N]

Missed goals are reported, not failed; the exit status is non-zero only when
a measurement could not be made.
"""
import argparse
import itertools
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The one job-archive generator, shared with the conversion tests.
JOB_ARCHIVES_FOLDER = os.path.join(HERE, "..", "..", "tests", "e2e")
JOB_ARCHIVES = os.path.join(JOB_ARCHIVES_FOLDER, "job_archives.py")
sys.path.insert(0, JOB_ARCHIVES_FOLDER)
import job_archives  # noqa: E402

RATIO_GOAL = 1.3
PRESS_GOAL = 1.3
PRESS_TWO_CORES_GOAL = 1.5
DIRECT_GOAL = 1.15
# As long as a user takes at least to choose a job archive: the press comes
# once the window has been idle that long.
PRESS_DELAY_MS = 1500
GAP_GOAL_S = 0.100
MEMORY_GOAL_BYTES = 64 * 2**20
# The peak of converting a description that holds one long string, above the
# peak of a small one, in descriptions' worth.
DESCRIPTION_MEMORY_GOAL = 4
LONG_STRING_CHARACTERS = 64 * 2**20
# The responsiveness figure wants an archive of this size at least.
WIDE_ARCHIVE_BYTES = 100 * 2**20
BIG_MEMBER_BYTES = 7 * 2**29  # 3.5 GiB
SMALL_MEMBER_BYTES = 20 * 2**10
CHUNK_BYTES = 2**20
DOVE_TIMEOUT_S = 600


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dove", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--bootstrap", required=True)
    parser.add_argument("--cache", required=True, help="keeps the large archives of the memory figure")
    parser.add_argument("--archive-bench", help="archive_bench, for the cost of the check of what was written")
    parser.add_argument("--work", help="the folder the conversions write in (default: a new one under TMPDIR); "
                        "its disk sets the flush's time")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--wrap-dumps", action="store_true",
                        help="time json.dumps by wrapping it, for a program that does not mark its text itself")
    parser.add_argument("--parts", default="press,timing,memory",
                        help="which figures to measure, of press, timing and memory (default: all)")
    args = parser.parse_args()
    # dove runs in a folder of its own: every path it is handed must hold from there.
    for name in ("dove", "form", "bootstrap", "cache", "archive_bench", "work"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def build_print_job(path):
    subprocess.run([sys.executable, JOB_ARCHIVES, "print-job", path], check=True)


# The print job with twice its description: five more entries in each layer.
def extra_layer_entries(index):
    return {"LiftHeightInUM": 5000 + index % 7, "LiftSpeedInMMPerS": 1.25 + index / 1000,
            "WaitBeforeExposureInMS": 500.0, "LightIntensity": 0.875 - index / 100000,
            "MaskFile": "masks/%05d.png" % index}


def build_ten_entry_print_job(path):
    members = job_archives.print_job_members()
    info, _ = next(members)
    description = job_archives.job_description(job_archives.PRINT_JOB_LAYERS)
    description["Layers"] = [dict(layer, **extra_layer_entries(index))
                             for index, layer in enumerate(description["Layers"])]
    job_archives.write_archive(path, itertools.chain([(info, job_archives.description_bytes(description))], members))
    return path


# Plain Python's own reading of the description, in a process of its own: the
# memory high-water mark of pandas' read_json(...).to_dict() above what was
# resident before it, the description's bytes already read.
PANDAS_PEAK = """
import io, sys, zipfile
import pandas as pd
def kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))
with zipfile.ZipFile(sys.argv[1]) as archive:
    text = archive.read("pcbj.info")
with open("/proc/self/clear_refs", "w") as clear_refs:
    clear_refs.write("5")
start = kib("VmRSS")
data = pd.read_json(io.BytesIO(text), orient="index", precise_float=True).to_dict()
print((kib("VmHWM") - start) * 1024)
"""


def pandas_peak(archive):
    result = subprocess.run([sys.executable, "-c", PANDAS_PEAK, archive], capture_output=True, text=True, check=True)
    return int(result.stdout)


# The print job with as many more layers as it takes to reach the size the
# responsiveness figure wants.
def build_wide_print_job(path, print_job):
    size = os.path.getsize(print_job)
    if size >= WIDE_ARCHIVE_BYTES:
        return print_job
    layers = math.ceil(job_archives.PRINT_JOB_LAYERS * WIDE_ARCHIVE_BYTES / size * 1.02)
    job_archives.write_archive(path, job_archives.print_job_members(layers))
    if os.path.getsize(path) < WIDE_ARCHIVE_BYTES:
        raise RuntimeError(f"{layers} layers make an archive of {os.path.getsize(path)} bytes only")
    return path


# A description with one long string beside the job's entries: each copy of
# the text that the conversion holds at once shows in its peak.
def write_long_string_archive(path):
    description = job_archives.job_description(Notes="0123456789abcdef" * (LONG_STRING_CHARACTERS // 16))
    members = [job_archives.member("pcbj.info", job_archives.description_bytes(description)),
               job_archives.member("layers/00000.png", b"")]
    job_archives.write_archive(path, members)
    return path


def inflating_members():
    description = job_archives.description_bytes(job_archives.job_description())
    return [job_archives.member("pcbj.info", description), job_archives.member("layers/00000.png", b"")]


# Streamed in chunks, so neither this process nor the file holds the member:
# zeros deflate about a thousandfold.
def write_inflating_archive(path, member_bytes):
    (description_info, description), (info, _) = inflating_members()
    chunk = memoryview(bytes(CHUNK_BYTES))
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        archive.writestr(description_info, description)
        with archive.open(info, "w", force_zip64=member_bytes > zipfile.ZIP64_LIMIT) as stream:
            left = member_bytes
            while left:
                stream.write(chunk[:min(left, CHUNK_BYTES)])
                left -= min(left, CHUNK_BYTES)
    os.replace(partial, path)


def is_inflating_archive(path, member_bytes):
    expected = inflating_members()
    try:
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            return ([info.filename for info in infos] == [info.filename for info, _ in expected]
                    and archive.read(infos[0]) == expected[0][1] and infos[1].file_size == member_bytes)
    except (OSError, zipfile.BadZipFile):
        return False


# Kept between runs: the 3.5 GiB member takes a while to deflate. An archive
# that is not what this code would write is written again.
def cached_inflating_archive(folder, member_bytes):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"job-inflating-to-{member_bytes}.zip")
    if not is_inflating_archive(path, member_bytes):
        print(f"writing {path} (kept for the next runs)", flush=True)
        write_inflating_archive(path, member_bytes)
    return path


# dove imports its form from its own folder: a copy of it in a folder of its
# own, with the measuring form as UI_Main and the real form under it.
def install(args, folder):
    os.mkdir(folder)
    shutil.copy2(args.dove, os.path.join(folder, "dove"))
    shutil.copy2(args.bootstrap, os.path.join(folder, "pywin32_bootstrap.py"))
    shutil.copy2(args.form, os.path.join(folder, "dove_real_form.py"))
    shutil.copy2(os.path.join(HERE, "measuring_form.py"), os.path.join(folder, "UI_Main.py"))
    return os.path.join(folder, "dove")


class Dove:
    def __init__(self, executable, scratch):
        self.executable = executable
        self.scratch = scratch
        self.runtime_folder = os.path.join(scratch, "xdg-runtime")
        os.mkdir(self.runtime_folder, 0o700)
        self.work = os.path.join(scratch, "work")
        os.mkdir(self.work)

    # One process per call, so that each high-water mark is its own.
    def measure(self, name, mode, prefix=(), **settings):
        report_path = os.path.join(self.scratch, f"{name}-report.json")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.runtime_folder,
                   DOVE_BENCH_WORK=self.work, DOVE_BENCH_REPORT=report_path, DOVE_BENCH_MODE=mode,
                   **{f"DOVE_BENCH_{key.upper()}": str(value) for key, value in settings.items()})
        try:
            result = subprocess.run([*prefix, self.executable], env=env, cwd=os.path.dirname(self.executable),
                                    capture_output=True, text=True, timeout=DOVE_TIMEOUT_S)
        except subprocess.TimeoutExpired as timeout:
            sys.stderr.write(f"dove ({name}) outlasted {DOVE_TIMEOUT_S} s\n{timeout.stderr or ''}")
            return None
        return read_report(name, result, report_path)


def read_report(name, result, path):
    problem = None
    report = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
    if report is None:
        problem = "dove wrote no report"
    elif "error" in report:
        problem = report["error"]
    elif result.returncode != 0:
        problem = f"dove ended with status {result.returncode}"
    if problem:
        sys.stderr.write(f"{name}: {problem}\n--- dove's stdout:\n{result.stdout}--- dove's stderr:\n{result.stderr}")
        return None
    return report


def file_system_of(folder):
    result = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


# The archive component alone on the print job: the check of what was written
# after a flushed rewrite, which the conversion cannot time by name.
def written_check(args, print_job, folder):
    if not args.archive_bench:
        return None
    result = subprocess.run([args.archive_bench, "time", print_job, folder, str(max(args.runs, 5))],
                            capture_output=True, text=True)
    found = re.search(r"check of what was written: +([0-9.]+) ms", result.stdout)
    component = re.search(r"component \+ fsync: +([0-9.]+) ms", result.stdout)
    if result.returncode != 0 or not found or not component:
        sys.stderr.write(f"archive_bench failed:\n{result.stdout}{result.stderr}")
        return None
    return {"check_ms": float(found.group(1)), "component_ms": float(component.group(1))}


def two_cores():
    return ",".join(str(core) for core in sorted(os.sched_getaffinity(0))[:2])


# The presses, each run in fresh processes: the print job and the one with
# twice its description by turns, on all cores and held to two.
def measure_presses(dove, archives, runs, wrap_dumps):
    reports = {name: {"all": [], "two": [], "pandas_peak_bytes": []} for name in archives}
    for run in range(runs):
        for name, path in archives.items():
            for cores, prefix in (("all", []), ("two", ["taskset", "-c", two_cores()])):
                report = dove.measure(f"press {name} {cores} {run}", "press", prefix=prefix, archive=path,
                                      marks=os.path.join(dove.scratch, "marks.txt"), press_delay_ms=PRESS_DELAY_MS,
                                      wrap_dumps=int(wrap_dumps))
                if report is None:
                    return None
                reports[name][cores].append(report)
            reports[name]["pandas_peak_bytes"].append(pandas_peak(path))
    return reports


def measure(args):
    parts = set(args.parts.split(","))
    with tempfile.TemporaryDirectory(prefix="dove-conversion-bench-", dir=args.work) as scratch:
        print_job = os.path.join(scratch, "job.zip")
        build_print_job(print_job)
        dove = Dove(install(args, os.path.join(scratch, "program")), scratch)
        reports = {"file_system": file_system_of(scratch)}
        if "press" in parts:
            ten_entries = build_ten_entry_print_job(os.path.join(scratch, "ten-entry-job.zip"))
            reports["presses"] = measure_presses(dove, {"5 entries a layer": print_job,
                                                        "10 entries a layer": ten_entries}, args.runs,
                                                 args.wrap_dumps)
            if reports["presses"] is None:
                return None
        if "timing" in parts or "memory" in parts:
            reports.update(measure_conversions(args, dove, scratch, print_job, parts))
        return reports


# The conversion figures of one dove process each: the timing, against the
# plain copy and for the window's responsiveness, and the peaks.
def measure_conversions(args, dove, scratch, print_job, parts):
    reports = {}
    if "timing" in parts:
        wide = build_wide_print_job(os.path.join(scratch, "wide-job.zip"), print_job)
        reports["timing"] = dove.measure("timing", "timing", archive=print_job, wide_archive=wide, runs=args.runs)
        reports["written_check"] = written_check(args, print_job, scratch)
    if "memory" in parts:
        long_string = write_long_string_archive(os.path.join(scratch, "long-string-job.zip"))
        big = cached_inflating_archive(args.cache, BIG_MEMBER_BYTES)
        small = cached_inflating_archive(args.cache, SMALL_MEMBER_BYTES)
        reports["big"] = dove.measure("big member", "memory", archive=big)
        reports["small"] = dove.measure("small member", "memory", archive=small)
        reports["long_string"] = dove.measure("long string", "memory", archive=long_string, stretches=1)
        if reports["long_string"] is not None:
            with zipfile.ZipFile(long_string) as archive:
                reports["long_string"]["description_bytes"] = archive.getinfo("pcbj.info").file_size
    if None in reports.values():
        raise SystemExit(1)
    return reports


def mib(size):
    return f"{size / 2**20:.1f} MiB"


def spread(values, unit=1.0, digits=3):
    def shown(value):
        return f"{value * unit:.{digits}f}"
    return f"{shown(statistics.median(values))}", f"min {shown(min(values))}, max {shown(max(values))}"


def met(ok):
    return "met" if ok else "MISSED"


def archive_heading(title, archive):
    return (f"{title}: {archive['members']} members, {mib(archive['members_bytes'])} uncompressed, "
            f"archive {mib(archive['archive_bytes'])}")


def rows_table(rows):
    width = max(len(row[0]) for row in rows)
    return [f"  {name:<{width}}  {value:>10}   {note}" for name, value, note in rows]


def ratio_rows(timing, title, conversion_figure, copy_figure, note=""):
    conversion, copy = statistics.median(timing[conversion_figure]), statistics.median(timing[copy_figure])
    ratio = conversion / copy
    return [(f"{title}, change_info_file (s)", *spread(timing[conversion_figure])),
            (f"{title}, file copy + fsync (s)", *spread(timing[copy_figure])),
            (f"{title}, conversion / copy", f"{ratio:.2f}", f"goal <= {RATIO_GOAL}: {met(ratio <= RATIO_GOAL)}{note}")]


def time_rows(timing):
    steps = timing["steps_s"]
    rows = ratio_rows(timing, "all cores", "conversion_s", "copy_s")
    rows += ratio_rows(timing, "copy loop", "loop_s", "copy_s", "; DOVE_COPY_LOOP=1: always read/write")
    rows += ratio_rows(timing, "kernel copy", "kernel_s", "copy_s", "; DOVE_COPY_LOOP=0: always copy_file_range")
    rows += ratio_rows(timing, "two cores", "two_cores_s", "two_cores_copy_s", "; both held to two cores")
    rows += [
        ("conversion, os.fsync skipped (s)", spread(timing["unflushed_s"])[0],
         spread(timing["unflushed_s"])[1] + "; the folder's fsync after the replace still waits for the data"),
        ("plain Python conversion (s)", *spread(timing["plain_conversion_s"])),
        ("steps of the conversion (ms)", "", "in order; separate conversions with every call timed:"),
    ]
    for name in dict.fromkeys(timing["stepped_order"][0]):
        rows.append((f"  {name}", *spread(steps[name], 1000, 1)))
    rows.append(("  the whole call", *spread(timing["stepped_s"], 1000, 1)))
    return rows


def written_check_rows(check, timing):
    if check is None:
        return [("check of what was written", "", "not measured (no --archive-bench)")]
    share = check["check_ms"] / 1000 / statistics.median(timing["conversion_s"])
    return [("check of what was written (ms)", f"{check['check_ms']:.1f}",
             f"archive_bench on the same archive: {100 * check['check_ms'] / check['component_ms']:.0f} % of the "
             f"component's rewrite with its flush, {100 * share:.0f} % of the conversion; in the conversion it runs "
             f"beside os.fsync")]


def gap_rows(timing, prefix, goal):
    gaps = timing[f"{prefix}_gap_s"]
    worst = max(gaps)
    rows = [("longest gap between ticks (ms)", *spread(gaps, 1000, 1))]
    if goal:
        rows.append(("worst longest gap (ms)", f"{worst * 1000:.1f}", f"goal <= {GAP_GOAL_S * 1000:.0f}: "
                     f"{met(worst <= GAP_GOAL_S)}"))
    rows += [("start to the first tick (ms)", *spread(timing[f"{prefix}_first_gap_s"], 1000, 1)),
             ("last tick to the end (ms)", *spread(timing[f"{prefix}_last_gap_s"], 1000, 1)),
             ("conversion (s)", *spread(timing[f"{prefix}_s"]))]
    return rows


def where_gaps_fall(timing):
    parts = timing["stepped_gap_part"]
    counts = {part: parts.count(part) for part in parts}
    at = ", ".join(f"{begin * 1000:.0f}-{end * 1000:.0f}" for begin, end in timing["stepped_gap_at_s"])
    return [("longest gap, steps timed (ms)", *spread(timing["stepped_gap_s"], 1000, 1)),
            ("  falls in", "", ", ".join(f"{part} ({count}x)" for part, count in counts.items())),
            ("  from-to (ms after the call)", "", at)]


def memory_rows(big, small):
    big_peak, small_peak = big["hwm_after_kib"] * 1024, small["hwm_after_kib"] * 1024
    difference = big_peak - small_peak
    return [
        ("peak, 3.5 GiB member", mib(big_peak), f"VmHWM; {mib(big['hwm_before_kib'] * 1024)} before the conversion, "
         f"which took {big['conversion_s']:.2f} s (longest gap {big['gap_s'] * 1000:.0f} ms)"),
        ("peak, 20 KiB member", mib(small_peak), f"VmHWM; {mib(small['hwm_before_kib'] * 1024)} before the conversion"),
        ("difference", mib(difference),
         f"goal <= {mib(MEMORY_GOAL_BYTES)}: {met(difference <= MEMORY_GOAL_BYTES)}"),
    ]


def long_string_rows(long_string, small):
    description = long_string["description_bytes"]
    peak, baseline = long_string["hwm_after_kib"] * 1024, small["hwm_after_kib"] * 1024
    above = (peak - baseline) / description
    return [
        ("peak, long string", mib(peak), f"VmHWM; {mib(long_string['hwm_before_kib'] * 1024)} before the "
         f"conversion, which took {long_string['conversion_s']:.2f} s"),
        ("above the 20 KiB member's peak", mib(peak - baseline),
         f"{above:.2f} x the description ({mib(description)}); goal <= {DESCRIPTION_MEMORY_GOAL} x: "
         f"{met(above <= DESCRIPTION_MEMORY_GOAL)}"),
        ("peak of each stretch", "", "a second conversion, above what was resident at its start:"),
    ] + [(f"  {label}", mib(peak), f"{peak / description:.2f} x the description")
         for label, peak in long_string["stretch_peaks"]]


PRESSES = [("first press (click on run)", "first_press"), ("later press", "later_press"),
           ("change_info_file called directly", "direct")]
STEP_ORDER = ["open + lock", "reading pcbj.info", "pandas read", "description check", "everything before the copy",
              "member copy + checks", "json.dumps", "pcbj.info + directory written", "read-back check", "fsync",
              "exchange", "after the exchange"]


def press_rows(reports, cores):
    goal = PRESS_GOAL if cores == "all" else PRESS_TWO_CORES_GOAL
    rows = []
    for title, figure in PRESSES:
        presses = [report[figure + "_s"][0] for report in reports[cores]]
        copies = [report[figure + "_copy_s"][0] for report in reports[cores]]
        ratio = statistics.median(presses) / statistics.median(copies)
        this_goal = DIRECT_GOAL if figure == "direct" and cores == "all" else goal
        rows += [(f"{title} (s)", *spread(presses)),
                 ("  copyfile + fsync just after it (s)", *spread(copies)),
                 ("  ratio", f"{ratio:.2f}", f"goal <= {this_goal}: {met(ratio <= this_goal)}")]
    gaps = [max(report[figure + "_gap_s"][0] for figure in ("first_press", "later_press", "direct"))
            for report in reports[cores]]
    rows.append(("longest gap of the three (ms)", *spread(gaps, 1000, 1)))
    places = [report[figure + "_gap_in"][0] for report in reports[cores]
              for figure in ("first_press", "later_press", "direct")]
    counts = {place: places.count(place) for place in places}
    rows.append(("  the presses' longest gaps fall in", "", ", ".join(f"{place} ({count}x)"
                                                                     for place, count in counts.items())))
    return rows


def step_rows(reports, cores, figure):
    steps = [report[figure + "_steps"][0] for report in reports[cores]]
    rows = []
    for name in STEP_ORDER:
        spans = [step[name] for step in steps if name in step]
        if not spans:
            continue
        begin = statistics.median(span[0] for span in spans)
        end = statistics.median(span[1] for span in spans)
        rows.append((f"  {name}", f"{1000 * statistics.median(span[1] - span[0] for span in spans):.1f}",
                     f"from {1000 * begin:.1f} to {1000 * end:.1f} ms after the press"))
    return rows


def memory_against_pandas(reports):
    pandas = statistics.median(reports["pandas_peak_bytes"])
    description = reports["all"][0]["description_bytes"]
    rows = [("plain Python's read_json(...).to_dict()", mib(pandas), f"+ the description {mib(description)} = "
             f"{mib(pandas + description)}: the goal for each press")]
    for title, figure in PRESSES:
        peaks = [report[figure + "_peak_bytes"][0] for report in reports["all"]]
        peak = statistics.median(peaks)
        rows.append((f"{title}: peak above its start", mib(peak),
                     f"min {mib(min(peaks))}, max {mib(max(peaks))}; {met(peak <= pandas + description)}"))
    return rows


def press_table(presses, runs):
    lines = []
    for name, reports in presses.items():
        archive = reports["all"][0]["archive"]
        description = reports["all"][0]["description_bytes"]
        lines += ["", archive_heading(f"The click on run, {name}", archive) + f", description "
                  f"{description / 1e6:.2f} MB; a fresh dove per run, medians of {runs} interleaved runs", ""]
        for cores, title in (("all", "all cores"), ("two", "held to two cores")):
            lines += [f" {title}:"] + rows_table(press_rows(reports, cores))
            for figure in ("first_press", "later_press"):
                lines += [f"  steps of the {figure.replace('_', ' ')}, {title} (ms; medians):"]
                lines += rows_table(step_rows(reports, cores, figure))
        lines += [" memory:"] + rows_table(memory_against_pandas(reports))
    return lines


def table(reports, runs):
    lines = [f"On {reports['file_system']}"]
    if "presses" in reports:
        lines += press_table(reports["presses"], runs)
    if "timing" in reports:
        lines += [""] + conversion_table(reports, runs)
    if "big" in reports:
        lines += [""] + memory_table(reports)
    return "\n".join(lines)


def conversion_table(reports, runs):
    timing = reports["timing"]
    lines = [archive_heading("Time", timing["archive"]) + f"; medians of {runs} interleaved runs, on "
             f"{reports['file_system']}", ""]
    lines += rows_table(time_rows(timing) + written_check_rows(reports["written_check"], timing))
    lines += ["", archive_heading("Responsiveness (5 ms QTimer)", timing["wide_archive"]), ""]
    lines += rows_table(gap_rows(timing, "wide", True))
    lines += ["", "Responsiveness on the time figure's archive (for comparison)", ""]
    lines += rows_table(gap_rows(timing, "conversion", False) + where_gaps_fall(timing))
    return lines


def memory_table(reports):
    big, small = reports["big"], reports["small"]
    lines = [f"Peak memory, each in a dove process of its own: {archive_heading('', big['archive'])[2:]}", ""]
    lines += rows_table(memory_rows(big, small))
    lines += ["", "Peak memory of a description holding a string of "
              f"{LONG_STRING_CHARACTERS // 2**20} Mi characters, against the 20 KiB member's", ""]
    lines += rows_table(long_string_rows(reports["long_string"], small))
    return lines


def main():
    args = arguments()
    start = time.perf_counter()
    reports = measure(args)
    if reports is None:
        return 1
    print(table(reports, args.runs))
    print(f"\n  whole benchmark run: {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
