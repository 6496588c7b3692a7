#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, if missing.
# As root it installs directly, otherwise through sudo; without either it
# prints the command to run and fails.
set -euo pipefail

packages=(cmake g++ make pkg-config git
          gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
          libunicorn-dev libelf-dev libgtest-dev libpng-dev)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo ${cmd[*]}" >&2
  exit 1
fi
