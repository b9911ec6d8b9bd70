"""The conversion benchmark: builds a job archive of 5,000 layers, runs dove
with the measuring form and prints what it measured, against the goals.

Usage: run_conversion_bench.py --dove DOVE --form UI_MAIN --bootstrap BOOTSTRAP [--runs N]

Missed goals are reported, not failed; the exit status is non-zero only when
the measurement itself could not be made.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The one job-archive generator, shared with the conversion tests.
JOB_ARCHIVES = os.path.join(HERE, "..", "..", "tests", "e2e", "job_archives.py")
RATIO_GOAL = 1.05
MEMORY_FACTOR = 3
DOVE_TIMEOUT_S = 1800


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dove", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--bootstrap", required=True)
    parser.add_argument("--runs", type=int, default=5)
    return parser.parse_args()


def build_archive(path):
    subprocess.run([sys.executable, JOB_ARCHIVES, "print-job", path], check=True)


# dove imports its form from its own folder: a copy of it in a folder of its
# own, with the measuring form as UI_Main and the real form under it.
def install(args, folder):
    os.mkdir(folder)
    shutil.copy2(args.dove, os.path.join(folder, "dove"))
    shutil.copy2(args.bootstrap, os.path.join(folder, "pywin32_bootstrap.py"))
    shutil.copy2(args.form, os.path.join(folder, "dove_real_form.py"))
    shutil.copy2(os.path.join(HERE, "measuring_form.py"), os.path.join(folder, "UI_Main.py"))
    return os.path.join(folder, "dove")


def private_folder(path):
    os.mkdir(path, 0o700)
    return path


def run_dove(executable, scratch, archive, report, runs, mode="measure"):
    runtime_folder = os.path.join(scratch, "xdg-runtime")
    if not os.path.isdir(runtime_folder):
        private_folder(runtime_folder)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime_folder,
               DOVE_BENCH_ARCHIVE=archive, DOVE_BENCH_REPORT=report, DOVE_BENCH_RUNS=str(runs),
               DOVE_BENCH_MODE=mode)
    return subprocess.run([executable], env=env, cwd=os.path.dirname(executable),
                          capture_output=True, text=True, timeout=DOVE_TIMEOUT_S)


def read_report(result, path):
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
        sys.stderr.write(f"{problem}\n--- dove's stdout:\n{result.stdout}--- dove's stderr:\n{result.stderr}")
        return None
    return report


def measure(args):
    with tempfile.TemporaryDirectory(prefix="dove-conversion-bench-") as scratch:
        archive = os.path.join(scratch, "job.zip")
        build_archive(archive)
        executable = install(args, os.path.join(scratch, "program"))
        report_path = os.path.join(scratch, "report.json")
        result = run_dove(executable, scratch, archive, report_path, args.runs)
        report = read_report(result, report_path)
        plain_path = os.path.join(scratch, "plain-report.json")
        result = run_dove(executable, scratch, archive, plain_path, args.runs, "plain-memory")
        plain = read_report(result, plain_path)
        if report is None or plain is None:
            return None
        report["plain_rss_before_kib"] = plain["rss_before_kib"]
        report["plain_rss_after_kib"] = plain["rss_after_kib"]
        return report


def mib(size, unit=1):
    return f"{size * unit / 2**20:.1f} MiB"


def seconds(values):
    return f"{statistics.median(values):.3f} s"


def each(values):
    return "  ".join(f"{value:.3f}" for value in values)


def met(ok):
    return "met" if ok else "MISSED"


def table(report, runs):
    conversion, loop = statistics.median(report["conversion_s"]), statistics.median(report["loop_s"])
    ratio = conversion / loop
    before, after = report["rss_before_kib"] * 1024, report["rss_after_kib"] * 1024
    largest = report["largest_member_bytes"]
    plain_before, plain_after = report["plain_rss_before_kib"] * 1024, report["plain_rss_after_kib"] * 1024
    memory_goal = before + MEMORY_FACTOR * largest
    rows = [
        ("conversion, change_info_file", seconds(report["conversion_s"]), each(report["conversion_s"])),
        ("conversion, fsync skipped", seconds(report["unflushed_s"]), each(report["unflushed_s"])),
        ("plain Python conversion", seconds(report["plain_conversion_s"]), each(report["plain_conversion_s"])),
        ("plain zipfile loop", seconds(report["loop_s"]), each(report["loop_s"])),
        ("file copy, shutil.copyfile", seconds(report["copy_s"]), each(report["copy_s"])),
        ("conversion / loop", f"{ratio:.3f}", f"goal <= {RATIO_GOAL}: {met(ratio <= RATIO_GOAL)}"),
        ("conversion / plain Python", f"{conversion / statistics.median(report['plain_conversion_s']):.3f}",
         "what the native code costs over the same steps in Python"),
        ("peak RSS before conversion", mib(before), "after start-up, window built"),
        ("conversion, RSS", mib(after - before), "over start-up"),
        ("peak RSS after conversion", mib(after),
         f"goal <= {mib(memory_goal)} (before + {MEMORY_FACTOR} x largest): {met(after <= memory_goal)}"),
        ("plain Python conversion, RSS", mib(plain_after - plain_before),
         f"over its own start-up ({mib(plain_before)}), in a process of its own"),
        ("largest member", mib(largest), report["largest_member"]),
    ]
    heading = (f"Conversion benchmark: {report['members']} members, {mib(report['members_bytes'])} "
               f"uncompressed, archive {mib(report['archive_bytes'])}; medians of {runs} runs "
               f"(file copy: {len(report['copy_s'])})")
    width = max(len(row[0]) for row in rows)
    lines = [heading, ""] + [f"  {name:<{width}}  {value:>12}   {note}" for name, value, note in rows]
    return "\n".join(lines)


def main():
    args = arguments()
    start = time.perf_counter()
    report = measure(args)
    if report is None:
        return 1
    print(table(report, args.runs))
    print(f"\n  whole benchmark run: {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
