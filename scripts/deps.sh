#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, if missing.
# As root it installs directly, otherwise through sudo; without either it
# prints the command to run and fails.
#   --browser   also what the web panel's browser test needs (Chromium, Node.js
#               and npm; Node.js from another source than Debian is kept)
# Other arguments are more package names.
set -euo pipefail

packages=(cmake g++ make ninja-build pkg-config git
          gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
          libunicorn-dev libelf-dev libgtest-dev libpng-dev
          libdw-dev  # the image's debug information (DWARF)
          libcpp-httplib-dev
          libcapstone-dev  # the cycle estimate
          gdb-multiarch  # the debugger connection's test
          libclang-rt-14-dev)  # libFuzzer, for the console fuzzing
for a in "$@"; do
  if [ "$a" = --browser ]; then
    packages+=(chromium)
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
  else
    packages+=("$a")
  fi
done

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
