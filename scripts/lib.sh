# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts: installs missing Debian packages, or says how to.

velkor_apt_updated=0

# How many jobs a build runs at once: CMAKE_BUILD_PARALLEL_LEVEL where it is set,
# otherwise the number of processors. Every `cmake --build` of the scripts passes it,
# since --parallel with no number lets make start any number of jobs.
VELKOR_JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

velkor_is_root() { [ "$(id -u)" -eq 0 ]; }

# missing_architectures ARCH...: those of the foreign architectures dpkg does not
# accept yet, a line each.
missing_architectures() {
  local arch
  for arch in "$@"; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || echo "$arch"
  done
}

# missing_packages PACKAGE...: those of the Debian packages not installed, a line each.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      echo "$package"
  done
}

# announce_changes ARCHITECTURES PACKAGES: as root, before anything changes, says what
# the script is about to change on this machine: each argument is a space-separated
# list, of the foreign architectures to add and of the packages to install. Nothing
# when there is nothing to change, or when not root (the script then stops with the
# line to run instead).
announce_changes() {
  velkor_is_root || return 0
  local changes=""
  [ -z "$1" ] || changes="add the foreign architectures $1 to dpkg"
  if [ -n "$2" ]; then
    [ -z "$changes" ] || changes+=" and "
    changes+="install $(wc -w <<<"$2") Debian packages (apt-get update, then apt-get install): $2"
  fi
  [ -z "$changes" ] || echo "velkor: running as root, so this will $changes" >&2
}

# require_architectures ARCH...: makes sure dpkg accepts packages of these foreign
# architectures (multiarch). As root they are added; otherwise the script stops
# with the exact line to run.
require_architectures() {
  local missing=() arch
  mapfile -t missing < <(missing_architectures "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! velkor_is_root; then
    local line="" 
    for arch in "${missing[@]}"; do line+="sudo dpkg --add-architecture $arch && "; done
    echo "velkor: dpkg lacks the architectures ${missing[*]}" >&2
    echo "Run: ${line}sudo apt-get update" >&2
    exit 1
  fi
  for arch in "${missing[@]}"; do
    echo "velkor: adding the architecture $arch" >&2
    dpkg --add-architecture "$arch"
  done
  velkor_apt_updated=0  # the package lists must now be read again
}

# require_packages PACKAGE...: makes sure every package is installed. As root the
# missing ones are installed (after one apt-get update); otherwise the script stops
# with the exact line to run.
require_packages() {
  local missing=()
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! velkor_is_root; then
    echo "velkor: missing Debian packages: ${missing[*]}" >&2
    echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "velkor: installing the Debian packages ${missing[*]}" >&2
  if [ "$velkor_apt_updated" -eq 0 ]; then
    apt-get update -q >&2
    velkor_apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# What every build of the library needs.
VELKOR_BASE_PACKAGES=(cmake make ninja-build g++ android-liblog-dev)

# require_libcxx_sysroot ARCH DIR: Debian's libc++ 16 for a foreign architecture,
# unpacked under DIR (its libraries in DIR/usr/lib/llvm-16/lib). Those packages
# cannot be installed beside the native ones (their libraries share one path), so
# they are downloaded from the archive and unpacked; nothing is installed.
require_libcxx_sysroot() {
  local arch=$1 dir=$2
  [ -f "$dir/.complete" ] && return 0
  local debs=(libc++1-16 libc++abi1-16 libunwind-16 libc++-16-dev libc++abi-16-dev libunwind-16-dev)
  local download
  download=$(mktemp -d)
  chmod a+rwx "$download"  # apt fetches as its own user
  if ! (cd "$download" && apt-get download -q "${debs[@]/%/:$arch}" >&2); then
    if velkor_is_root && [ "$velkor_apt_updated" -eq 0 ]; then
      apt-get update -q >&2
      velkor_apt_updated=1
    fi
    if ! (cd "$download" && apt-get download -q "${debs[@]/%/:$arch}" >&2); then
      echo "velkor: cannot download libc++ 16 for $arch; run: sudo apt-get update" >&2
      rm -rf "$download"
      return 1
    fi
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  local deb
  for deb in "$download"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  rm -rf "$download"
  touch "$dir/.complete"
}

# ctest_counts LOG: "PASSED FAILED SKIPPED TOTAL" of the last CTest run in LOG. CTest
# counts a skipped test among the passed ones; its list of the tests that did not
# run names each skipped one.
ctest_counts() {
  local counts total failed skipped
  counts=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  total=$(sed -E 's/.* out of ([0-9]+)/\1/' <<<"$counts")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$counts")
  skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$1")
  total=${total:-0}
  failed=${failed:-0}
  echo "$((total - failed - skipped)) $failed $skipped $total"
}
