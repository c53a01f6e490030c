#!/usr/bin/env bash
# Builds the library and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
require_packages "${VELKOR_BASE_PACKAGES[@]}" libgtest-dev libgmock-dev

preset=default
cmake --preset "$preset"
cmake --build --preset "$preset" --parallel
ctest --preset "$preset"
