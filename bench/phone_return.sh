#!/usr/bin/env bash
# A remembered phone coming back after a restart of the laptop's program:
# the page's cold start to the first action, against a fresh scan's, over
# `restarts` restarts (bench/phone_return.mjs), in Chromium through
# playwright-core with a recording xdotool on Xvfb (the tests' harness).
# KOVI_BIN: the program (default the Release build). A network namespace of
# its own; needs root.
# Usage: bench/phone_return.sh [restarts]   (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
restarts=${1:-3}

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=bench/build.sh
source bench/build.sh
if [[ -z ${KOVI_BIN:-} ]]; then
  bench_build
  export KOVI_BIN=$build/kovi
fi

echo "== $KOVI_BIN, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
node bench/phone_return.mjs "$restarts"
