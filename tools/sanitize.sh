#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs the unit and end-to-end tests there, headless.
# Needs what tools/setup.sh installs; run that (or ./test) first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-sanitize"

# The embedded runtime, Qt and pandas keep memory until the process ends, so
# leak reports would be theirs, not ours. Everything else stops the run: any
# error ends the process with a stack trace and status 66, in the build's
# tools and in every executable the tests start; a status of its own keeps a
# test that expects a failing start (status 1) from passing over a report.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:detect_stack_use_after_return=1:exitcode=66"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=66"

cmake -S "$root" -B "$build" -DDOVE_SANITIZE=ON \
  -DDOVE_WERROR=ON -DDOVE_RUNTIME_EXECUTABLE=/usr/bin/python3.11 -DDOVE_RUNTIME_HOME=/usr >/dev/null
cmake --build "$build" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
