#!/usr/bin/env bash
# Installs what the project needs from Debian (only what is missing) and
# builds it into build/. Shared by ./run and ./test; safe to run again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake g++ make
  python3.11 libpython3.11-dev zlib1g-dev
  libgtest-dev libbenchmark-dev
  python3-pandas python3-pyqt6 python3-pyqt5 qt6-base-dev
  xvfb xauth xdotool x11-utils
  zip unzip ziptool
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's runtime, whatever python3 comes first on PATH.
cmake -S "$root" -B "$root/build" -DDOVE_RUNTIME_EXECUTABLE=/usr/bin/python3.11 -DDOVE_RUNTIME_HOME=/usr >/dev/null
cmake --build "$root/build" --parallel "$(nproc)"
