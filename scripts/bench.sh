#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmarks (Release; the hot paths also with clang and libc++, and in the
# checked build) and runs them, each under a title. Arguments go to the hot-path
# benchmarks: the number of rounds (default 1001).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

usage() {
  cat <<'EOF_USAGE'
Usage: scripts/bench.sh [ROUNDS]

Builds the benchmarks (the bench, bench-libcxx and bench-checked presets) and runs
them, each under a title: the hot paths (ROUNDS rounds each, 1001 when not given),
in the checked build too, the checked build's registrations, and getInstance from
several threads. Each figure is printed with its goal. Missing Debian packages are
installed when run as root; otherwise the script stops with the line to run.
EOF_USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
refuse() {
  echo "scripts/bench.sh: unknown argument '$1' (ROUNDS is one positive number)" >&2
  echo "Try 'scripts/bench.sh --help'." >&2
  exit 2
}
[ $# -le 1 ] || refuse "$2"
[ $# -eq 0 ] || [[ "$1" =~ ^[1-9][0-9]*$ ]] || refuse "$1"
require_packages "${VELKOR_BASE_PACKAGES[@]}" libbenchmark-dev clang-16 libc++-16-dev \
  libc++abi-16-dev lld-16
for preset in bench bench-libcxx bench-checked; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$VELKOR_JOBS" >/dev/null
done

echo "### Hot paths, log calls made but not written (the library's own cost)"
build/bench/bench/velkor_hot_paths_quiet "$@"
echo
echo "### Hot paths, with the real log library and its default filter (what a user sees)"
# The library's INFO lines from setting up go to stderr.
build/bench/bench/velkor_hot_paths_real_log "$@" 2>/dev/null
echo
echo "### Hot paths with clang 16 and libc++ 16 (the Android toolchain pair), log calls made but not written"
build/bench-libcxx/bench/velkor_hot_paths_quiet "$@"
echo
echo "### Hot paths of the checked build (VELKOR_CHECKED), log calls made but not written"
build/bench-checked/bench/velkor_hot_paths_quiet "$@"
echo
echo "### Registrations in the checked build, with 500 loaded modules"
build/bench-checked/bench/velkor_registrations \
  build/bench-checked/bench/velkor_bench_registration_module.so
echo
echo "### getInstance on a live key, from 1, 4 and 8 threads (Google Benchmark)"
build/bench/bench/velkor_bench --benchmark_color=false
