#!/usr/bin/env bash
# Fuzzes the archive component (tests/fuzz/) for SECONDS (default 60): installs what is missing, builds the targets
# with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/, replays the target's
# committed regression inputs, then fuzzes from them, the seeds made by the tests' own generators and the corpus
# that earlier runs left in build-fuzz/.
#
#   tools/fuzz.sh [SECONDS] [TARGET]
#
# TARGET is archive (the default: whole job archives through the job flow; inputs in tests/fuzz/crashes/, corpus
# in build-fuzz/corpus/) or deflate (raw deflate streams, the component's decoder against zlib, ISA-L and
# libdeflate measured beside them; tests/fuzz/deflate-crashes/, build-fuzz/deflate-corpus/). The deflate target
# ends its log with the counts of the streams where ISA-L and libdeflate differed from zlib.
#
# FUZZ_WORKERS=N runs N fuzzing processes that go on past a crash (libFuzzer's fork mode), for long runs; by default
# one process stops at the first. FUZZ_OPTIONS adds libFuzzer options (-use_value_profile=1, say). A crash, hang or
# memory blow-up leaves its input in build-fuzz/artifacts/ and makes the status non-zero. The last line gives the
# figures: runs, coverage (cov: edges, ft: features), crashes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
target="${2:-archive}"
workers="${FUZZ_WORKERS:-1}"
build="$root/build-fuzz"
case "$target" in
  archive)
    crashes="$root/tests/fuzz/crashes"
    corpus="$build/corpus"
    seeds="$build/seeds"
    seed_options=()
    dictionary=(-dict="$root/tests/fuzz/zip.dict")
    ;;
  deflate)
    crashes="$root/tests/fuzz/deflate-crashes"
    corpus="$build/deflate-corpus"
    seeds="$build/deflate-seeds"
    seed_options=(--deflate)
    dictionary=()
    ;;
  *)
    echo "usage: tools/fuzz.sh [SECONDS] [archive|deflate]" >&2
    exit 2
    ;;
esac
fuzzer="$build/${target}_fuzz"
log="$build/$target-fuzz.log"

# Debian 12's clang-14 only recommends libclang-rt-14-dev, which holds libFuzzer and the sanitizers' runtimes. The
# second line is what archive/ links, and libdeflate, which the deflate target measures; the third, what the seed
# generators run: Debian's Python, Info-ZIP, ziptool.
packages=(
  clang libclang-rt-14-dev cmake make
  zlib1g-dev libbz2-dev liblzma-dev libisal-dev libdeflate-dev
  python3.11 zip ziptool
)

build_target() {
  cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build" --parallel 6
}

# Leaks are reported: the component owns its memory through RAII only, so a report is a real fault (a decoder's
# state never ended, say), and the check costs under a tenth of the runs. An input stops at its first report.
export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Per input: 10 s and 2 GiB at most, far above what a few KB of archive within the target's inflate budget needs;
# one taking over 2 s is named in the log as slow.
fuzz_options=(-timeout=10 -rss_limit_mb=2048 -report_slow_units=2 "${dictionary[@]}")

# Every file there but its README, each in a run of its own, so that every one still failing is named.
replay_crashes() {
  local inputs=() input failing=0
  mapfile -t inputs < <(find "$crashes" -type f ! -name README.md | sort)
  echo "Replaying ${#inputs[@]} inputs from ${crashes#"$root"/}/ (log: build-fuzz/$target-crashes.log)"
  : >"$build/$target-crashes.log"
  for input in "${inputs[@]}"; do
    if ! "$fuzzer" "${fuzz_options[@]}" "$input" >"$build/crash.log" 2>&1; then
      echo "fails again: ${input#"$root"/}: $(grep -m1 -E 'broken:|runtime error:|ERROR:' "$build/crash.log")"
      failing=$((failing + 1))
    fi
    cat "$build/crash.log" >>"$build/$target-crashes.log"
  done
  rm -f "$build/crash.log"
  if ((failing > 0)); then
    echo "fuzz: $failing of ${#inputs[@]} inputs of ${crashes#"$root"/}/ fail again; nothing was fuzzed"
    return 1
  fi
}

run_fuzzer() {
  local mode=()
  if ((workers > 1)); then
    mode=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  echo "Fuzzing $target for $seconds s ($workers process(es)); log: ${log#"$root"/}"
  # Unquoted: FUZZ_OPTIONS holds separate options.
  "$fuzzer" "${fuzz_options[@]}" "${mode[@]}" ${FUZZ_OPTIONS:-} -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$corpus" "$seeds" "$crashes" >"$log" 2>&1
}

# The figures from libFuzzer's last status line, "#RUNS ... cov: EDGES ft: FEATURES ..." in either mode; the runs
# from its closing statistics where it prints them (one process), since the status line lags behind.
report() {
  local status="$1" last runs crashes slow
  last="$(grep -E '^#[0-9]+:?[[:space:]].*cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)"
  runs="$(sed -n -E 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")"
  runs="${runs:-$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")}"
  crashes="$(find "$build/artifacts" -newer "$build/fuzz.start" -type f ! -name 'slow-unit-*' | wc -l)"
  slow="$(find "$build/artifacts" -newer "$build/fuzz.start" -type f -name 'slow-unit-*' | wc -l)"
  if ((status != 0 || crashes > 0)); then
    tail -n 60 "$log"
    find "$build/artifacts" -newer "$build/fuzz.start" -type f ! -name 'slow-unit-*' -printf 'input: %p\n'
  fi
  grep -E '^deflate_fuzz: ' "$log" | tail -n 3 || true
  echo "fuzz $target: runs $runs," \
    "cov $(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$last") edges," \
    "ft $(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$last") features," \
    "crashes $crashes, slow inputs $slow (fuzzer status $status)"
  ((status == 0 && crashes == 0))
}

"$root/tools/install_missing.sh" "${packages[@]}"
build_target
mkdir -p "$corpus" "$build/artifacts"
rm -rf "$seeds"
/usr/bin/python3.11 "$root/tests/fuzz/make_seeds.py" "${seed_options[@]}" "$seeds"
replay_crashes
touch "$build/fuzz.start"
status=0
run_fuzzer || status=$?
report "$status"
