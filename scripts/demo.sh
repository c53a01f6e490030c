#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library and velkor-demo, and runs the demo with every log line shown.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

usage() {
  cat <<'EOF_USAGE'
Usage: scripts/demo.sh

Builds the library and velkor-demo (the demo preset, in build/demo) and runs the
demo with every log line shown. Missing Debian packages are installed when run as
root; otherwise the script stops with the line to run. It takes no arguments.
EOF_USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
if [ $# -gt 0 ]; then
  echo "scripts/demo.sh: unknown argument '$1'" >&2
  echo "Try 'scripts/demo.sh --help'." >&2
  exit 2
fi
require_packages "${VELKOR_BASE_PACKAGES[@]}"
cmake --preset demo >/dev/null
cmake --build --preset demo --parallel "$VELKOR_JOBS" >/dev/null
ANDROID_LOG_TAGS='*:v' build/demo/examples/velkor-demo
