#!/usr/bin/env bash
# Installs what the project needs from Debian (only what is missing) and
# builds it into build/. Shared by ./run and ./test; safe to run again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake g++ make
  python3.11 libpython3.11-dev zlib1g-dev libbz2-dev liblzma-dev libisal-dev libsimdjson-dev
  libgtest-dev libbenchmark-dev
  python3-pandas python3-pyqt6 python3-pyqt5 qt6-base-dev
  xvfb xauth xdotool x11-utils
  zip unzip ziptool
  desktop-file-utils appstream man-db
  acl attr  # setfacl and setfattr, for the tests of access rights
)

"$root/tools/install_missing.sh" "${packages[@]}"

# Debian's runtime, whatever python3 comes first on PATH.
cmake -S "$root" -B "$root/build" -DDOVE_WERROR=ON -DDOVE_RUNTIME_EXECUTABLE=/usr/bin/python3.11 -DDOVE_RUNTIME_HOME=/usr >/dev/null
cmake --build "$root/build" --parallel "$(nproc)"
