#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, each under a title. Arguments go to
# the hot-path benchmarks: the number of rounds (default 1001).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
require_packages "${VELKOR_BASE_PACKAGES[@]}" libbenchmark-dev
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel >/dev/null

echo "### Hot paths, log calls made but not written (the library's own cost)"
build/bench/bench/velkor_hot_paths_quiet "$@"
echo
echo "### Hot paths, with the real log library and its default filter (what a user sees)"
# The library's INFO lines from setting up go to stderr.
build/bench/bench/velkor_hot_paths_real_log "$@" 2>/dev/null
echo
echo "### getInstance on a live key, from 1, 4 and 8 threads (Google Benchmark)"
build/bench/bench/velkor_bench --benchmark_color=false
