#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmarks (Release; the hot paths also with clang and libc++, and in the
# checked build) and runs them, each under a title. Arguments go to the hot-path
# benchmarks: the number of rounds (default 1001).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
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
