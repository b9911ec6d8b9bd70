"""The conversion benchmark: builds its job archives, runs dove with the
measuring form and prints what it measured, against the goals.

Usage: run_conversion_bench.py --dove DOVE --form UI_MAIN --bootstrap BOOTSTRAP --cache FOLDER [--runs N]

Missed goals are reported, not failed; the exit status is non-zero only when
a measurement could not be made.
"""
import argparse
import json
import math
import os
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

RATIO_GOAL = 2.0
GAP_GOAL_S = 0.100
MEMORY_GOAL_BYTES = 64 * 2**20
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
    parser.add_argument("--runs", type=int, default=7)
    return parser.parse_args()


def build_print_job(path):
    subprocess.run([sys.executable, JOB_ARCHIVES, "print-job", path], check=True)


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
    def measure(self, name, mode, **settings):
        report_path = os.path.join(self.scratch, f"{name}-report.json")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.runtime_folder,
                   DOVE_BENCH_WORK=self.work, DOVE_BENCH_REPORT=report_path, DOVE_BENCH_MODE=mode,
                   **{f"DOVE_BENCH_{key.upper()}": str(value) for key, value in settings.items()})
        try:
            result = subprocess.run([self.executable], env=env, cwd=os.path.dirname(self.executable),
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


def measure(args):
    with tempfile.TemporaryDirectory(prefix="dove-conversion-bench-") as scratch:
        print_job = os.path.join(scratch, "job.zip")
        build_print_job(print_job)
        wide = build_wide_print_job(os.path.join(scratch, "wide-job.zip"), print_job)
        big = cached_inflating_archive(args.cache, BIG_MEMBER_BYTES)
        small = cached_inflating_archive(args.cache, SMALL_MEMBER_BYTES)
        dove = Dove(install(args, os.path.join(scratch, "program")), scratch)
        reports = {"timing": dove.measure("timing", "timing", archive=print_job, wide_archive=wide, runs=args.runs),
                   "big": dove.measure("big member", "memory", archive=big),
                   "small": dove.measure("small member", "memory", archive=small)}
        return None if None in reports.values() else reports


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


def time_rows(timing):
    conversion, copy = statistics.median(timing["conversion_s"]), statistics.median(timing["copy_s"])
    ratio = conversion / copy
    steps = timing["steps_s"]
    rows = [
        ("conversion, change_info_file (s)", *spread(timing["conversion_s"])),
        ("file copy + fsync (s)", *spread(timing["copy_s"])),
        ("conversion / copy", f"{ratio:.2f}", f"goal <= {RATIO_GOAL}: {met(ratio <= RATIO_GOAL)}"),
        ("conversion, os.fsync skipped (s)", spread(timing["unflushed_s"])[0],
         spread(timing["unflushed_s"])[1] + "; the folder's fsync after the replace still waits for the data"),
        ("plain Python conversion (s)", *spread(timing["plain_conversion_s"])),
        ("steps of the conversion (ms)", "", "in order; separate conversions with every call timed:"),
    ]
    for name in dict.fromkeys(timing["stepped_order"][0]):
        rows.append((f"  {name}", *spread(steps[name], 1000, 1)))
    rows.append(("  the whole call", *spread(timing["stepped_s"], 1000, 1)))
    return rows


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


def table(reports, runs):
    timing, big, small = reports["timing"], reports["big"], reports["small"]
    lines = [archive_heading("Time", timing["archive"]) + f"; medians of {runs} interleaved runs", ""]
    lines += rows_table(time_rows(timing))
    lines += ["", archive_heading("Responsiveness (5 ms QTimer)", timing["wide_archive"]), ""]
    lines += rows_table(gap_rows(timing, "wide", True))
    lines += ["", "Responsiveness on the time figure's archive (for comparison)", ""]
    lines += rows_table(gap_rows(timing, "conversion", False) + where_gaps_fall(timing))
    lines += ["", f"Peak memory, each in a dove process of its own: {archive_heading('', big['archive'])[2:]}", ""]
    lines += rows_table(memory_rows(big, small))
    return "\n".join(lines)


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
