#!/usr/bin/env bash
# Builds the layers below the runtime without it (-DDOVE_WITH_RUNTIME=OFF),
# the documented build that has no Python headers to lean on, into
# build-without-runtime/, and runs the tests that build has. Needs what
# tools/setup.sh installs; run that (or ./test) first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-without-runtime"

cmake -S "$root" -B "$build" -DDOVE_WITH_RUNTIME=OFF -DDOVE_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
