#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them; each prints its ratios at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
require_packages "${VELKOR_BASE_PACKAGES[@]}" libbenchmark-dev
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel >/dev/null
build/bench/bench/velkor_bench --benchmark_color=false "$@"
# Its setup writes INFO lines (instances made and released) to stderr.
build/bench/bench/velkor_bench_log --benchmark_color=false "$@" 2>/dev/null
