#!/usr/bin/env bash
# Touch to laptop: the delay from a finger's move dispatched in headless
# Chromium (phone context, CDP touch events) to the pointer moving on Xvfb
# through a Release kovi and the real xdotool, at p50 and p95 over a
# continuous swipe; method in bench/touch.mjs. Runs in a network namespace of
# its own (port 8765 is free). Needs root and `scripts/setup-tests --bench` (curl).
# Usage: bench/touch.sh [rounds] [seconds]   (default 3 rounds of 2 s)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

build=$root/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVI_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target kovi >/dev/null
if [[ ! -x $build/pointer_watch || $build/pointer_watch -ot bench/pointer_watch.cpp ]]; then
  g++ -std=c++23 -O2 bench/pointer_watch.cpp -lX11 -o "$build/pointer_watch"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")

PATH=/usr/bin:/bin "$build/kovi" >/dev/null 2>&1 &
pids+=($!)
token=""
for _ in $(seq 100); do
  token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2 || true)
  [[ -n $token ]] && break
  sleep 0.1
done
[[ -n $token ]] || { echo "kovi did not start" >&2; exit 1; }

echo "== touch to laptop: Release kovi, real xdotool, $DISPLAY 1920x1080, headless Chromium 390x844 phone; $(nproc) cores, load $(cut -d" " -f1-3 /proc/loadavg)"
node bench/touch.mjs "$token" "$build/pointer_watch" "${1:-3}" "${2:-2}"
