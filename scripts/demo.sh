#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library and velkor-demo, and runs the demo with every log line shown.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
require_packages "${VELKOR_BASE_PACKAGES[@]}"
cmake --preset demo >/dev/null
cmake --build --preset demo --parallel "$VELKOR_JOBS" >/dev/null
ANDROID_LOG_TAGS='*:v' build/demo/examples/velkor-demo
