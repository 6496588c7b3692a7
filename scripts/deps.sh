#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, if missing,
# and fetches the Unicorn engine that the emulator is built against (below).
# As root it installs directly, otherwise through sudo; without either it
# prints the command to run and fails.
#   --browser        also what the web panel's browser test needs (Chromium,
#                    Node.js and npm; Node.js from another source than Debian
#                    is kept)
#   --unicorn-only   only fetch the engine (the build's configure step runs
#                    this where the engine is missing)
# Other arguments are more package names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The emulator runs on Unicorn 2.1.1 from Debian 13 (trixie). Bookworm's 2.0.1
# sends every guest store down a slow path, and 2.1.2 to 2.1.4 are slower
# again, so the version is pinned exactly, and the files by their hashes. The
# packages are only unpacked into .deps/ beside the sources, never installed:
# the system's packages stay as they are, and where the fetch fails the build
# falls back to the system's Unicorn (libunicorn-dev below).
uc_version=2.1.1-2+b2
uc_arch=amd64
uc_debs=(libunicorn2t64:3f760a28c65a93662edbcb21fceb2e0a1c0ab0e8277564fc572e6532949e3e3f
         libunicorn-dev:479613e244a6023c03708951a5f0e00fc96c83a4b74b4d74c9fe7d3a9050208b)
uc_suite=trixie
deps="$root/.deps"
uc_root="$deps/unicorn"          # the unpacked tree that the build uses
uc_failed="$deps/unicorn.failed"  # why the last fetch failed; read by the build
uc_stamp="$uc_root/.pinned"
uc_want="${uc_debs[*]%%:*} $uc_version $uc_arch"

# The first URI of the system's Debian release suite (not -security or
# -updates), so that the engine comes from the mirror that apt already uses.
debian_mirror() {
  local f=/etc/apt/sources.list.d/debian.sources uri=""
  if [ -r "$f" ]; then
    uri=$(awk '
      function flush() {
        if (!found && uri != "" && types ~ /(^| )deb( |$)/ && suites ~ /(^| )[a-z]+( |$)/) {
          print uri; found = 1
        }
        types = ""; uri = ""; suites = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); $1 = "" }
      key == "types:" { types = $0 }
      key == "uris:" { uri = $2 }
      key == "suites:" { suites = $0 }
      END { flush() }' "$f")
  fi
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(sed -E 's/\[[^]]*\]//' /etc/apt/sources.list |
          awk '$1 == "deb" && $3 ~ /^[a-z]+$/ { print $2; exit }')
  fi
  [ -n "$uri" ] && echo "${uri%/}"
}

# Records why and says so in one line; the build then uses the system's
# Unicorn. Not an error for this script: everything still builds.
uc_fail() {
  echo "$*" >"$uc_failed"
  echo "deps.sh: Unicorn $uc_version not fetched: $*; the build uses the system's Unicorn" >&2
}

uc_deb() { echo "$deps/apt/debs/${1}_${uc_version}_$uc_arch.deb"; }

fetch_unicorn() {
  [ -f "$uc_stamp" ] && [ "$(cat "$uc_stamp")" = "$uc_want" ] && return 0
  mkdir -p "$deps"
  # Two configure steps may run this at the same time.
  (
    flock -w 600 9 || { uc_fail "another fetch holds $deps/lock"; exit 0; }
    [ -f "$uc_stamp" ] && [ "$(cat "$uc_stamp")" = "$uc_want" ] && exit 0
    fetch_unicorn_locked
  ) 9>"$deps/lock"
}

fetch_unicorn_locked() {
  local arch mirror apt="$deps/apt"
  arch=$(dpkg --print-architecture)
  if [ "$arch" != "$uc_arch" ]; then
    uc_fail "it is pinned for $uc_arch, this machine is $arch"; return 0
  fi
  if ! mirror=$(debian_mirror); then
    uc_fail "no Debian mirror in /etc/apt/sources.list.d/debian.sources"; return 0
  fi
  # A private apt: its own sources list (the one suite), lists and cache, so
  # that the system's apt state is neither read for sources nor changed.
  rm -rf "$apt" "$deps/unicorn.new"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
  echo "deb [arch=$uc_arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $uc_suite main" \
    >"$apt/sources.list"
  # apt downloads as the unprivileged _apt user where it can.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$apt/debs"; fi
  local opts=(-qq
    -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
    -o Acquire::Languages=none -o Acquire::Retries=0
    -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20)
  local names=() d
  for d in "${uc_debs[@]}"; do names+=("${d%%:*}=$uc_version"); done
  if ! (cd "$apt/debs" &&
        timeout 300 apt-get "${opts[@]}" update &&
        timeout 300 apt-get "${opts[@]}" download "${names[@]}") >"$apt/log" 2>&1; then
    local why
    why=$(grep -m1 -E '^(E|W): ' "$apt/log" | sed -E 's/^(E|W): //; s/[[:space:]]+/ /g' || true)
    uc_fail "${why:-apt-get did not finish within 300 s} (from $mirror $uc_suite)"
    return 0
  fi

  # apt checked the files against the signed index; these checks pin them.
  local name sum deb
  for d in "${uc_debs[@]}"; do
    name=${d%%:*} sum=${d#*:} deb=$(uc_deb "${d%%:*}")
    if [ ! -f "$deb" ]; then
      uc_fail "apt did not leave $(basename "$deb")"; return 0
    fi
    if [ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" != \
         "Package: $name Version: $uc_version Architecture: $uc_arch " ]; then
      uc_fail "$(basename "$deb") is not $name $uc_version $uc_arch"; return 0
    fi
    if [ "$(sha256sum "$deb" | cut -d' ' -f1)" != "$sum" ]; then
      uc_fail "$(basename "$deb") does not have the pinned SHA-256"; return 0
    fi
  done
  mkdir -p "$deps/unicorn.new"
  for d in "${uc_debs[@]}"; do dpkg-deb -x "$(uc_deb "${d%%:*}")" "$deps/unicorn.new"; done
  echo "$uc_want" >"$deps/unicorn.new/.pinned"
  # The package lists (some 20 MB) and the packages are not needed again.
  rm -rf "$uc_root" "$apt" "$uc_failed"
  mv "$deps/unicorn.new" "$uc_root"
  echo "deps.sh: Unicorn $uc_version ($uc_suite) unpacked into $uc_root"
}

packages=(cmake g++ make ninja-build pkg-config git
          gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
          libunicorn-dev  # the fallback engine (Debian 12's 2.0.1)
          libelf-dev libgtest-dev libpng-dev
          libdw-dev  # the image's debug information (DWARF)
          lcov  # the firmware coverage report (genhtml)
          libcpp-httplib-dev
          libre2-dev  # the scenarios' regular expressions
          zlib1g-dev  # the saved board's checksums
          gdb-multiarch  # the debugger connection's test
          libclang-rt-14-dev  # libFuzzer, for the console fuzzing
          python3)  # the mutation pass
for a in "$@"; do
  if [ "$a" = --unicorn-only ]; then
    fetch_unicorn
    exit 0
  elif [ "$a" = --browser ]; then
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
if [ ${#missing[@]} -gt 0 ]; then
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
fi
# After the packages: dpkg-deb and apt are there for certain.
fetch_unicorn
