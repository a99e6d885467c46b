#!/usr/bin/env bash
# The phone page at rest: the processor share of all the browser's processes
# with the page connected and the viewer off, against a blank page in the
# same browser (Chromium through playwright-core; Firefox ESR and WebKitGTK's
# MiniBrowser where installed), medians of `rounds` rounds of `seconds`; and
# in Chromium the bytes per second the session carries with the viewer on a
# still screen (a bare 1920x1080 Xvfb).
# KOVI_BIN: the program to serve the page (default the Release build), so
# that two builds can be compared. A network namespace of its own; needs root.
# Usage: bench/page_idle.sh [seconds] [rounds]   (default 10 s, 3 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
rounds=${2:-3}

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=bench/build.sh
source bench/build.sh
[[ -n ${KOVI_BIN:-} ]] || bench_build

# shellcheck source=bench/common.sh
source bench/common.sh

# A still screen: Xvfb's own root, nothing drawn on it.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")

"${KOVI_BIN:-$build/kovi}" >/dev/null 2>&1 &
pids+=($!)
token=""
for _ in $(seq 100); do
  token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2 || true)
  [[ -n $token ]] && break
  sleep 0.1
done
[[ -n $token ]] || { echo "kovi did not start" >&2; exit 1; }

echo "== ${KOVI_BIN:-$build/kovi}, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
node bench/page_idle.mjs "$token" "$seconds" "$rounds"
