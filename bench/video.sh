#!/usr/bin/env bash
# The viewer's live video against its pictures, on four screens in one run
# (bench/video_screens: still, a blinking cursor, a scrolled page, a moving
# picture over the busy-screen fixture on a 1920x1080 Xvfb): the bytes a
# second the page receives and sends, the age of the frames it shows (p50 and
# p95, read off the counter the screen carries), and the laptop's processor
# time a second and per frame shown. Chromium through playwright-core, a
# phone viewport (390x844 at 3x); the pictures are the same page in a browser
# without RTCPeerConnection. A network namespace of its own with one end of
# a veth pair as its LAN address (ICE finds none on loopback); needs root.
# Usage: bench/video.sh [seconds] [rounds]   (default 10 s, 1 round);
# KOVI_BENCH_SCREENS="still cursor" measures those screens only.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
rounds=${2:-1}

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up &&
    ip link add kvb0 type veth peer name kvb1 && ip addr add 10.78.0.1/24 dev kvb0 &&
    ip link set kvb0 up && ip link set kvb1 up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=bench/build.sh
source bench/build.sh
bench_build video_screens

# shellcheck source=bench/common.sh
source bench/common.sh

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")

"$build/kovi" >"$work/kovi.out" 2>&1 &
kovi=$!
pids+=($kovi)
token=""
for _ in $(seq 100); do
  token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2 || true)
  [[ -n $token ]] && break
  sleep 0.1
done
[[ -n $token ]] || { echo "kovi did not start" >&2; exit 1; }
grep -a '^\[info\] video:' "$work/kovi.out" || true

echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
node bench/video.mjs "$token" "$kovi" "$bin/video_screens" "$fixture" "$work" "$seconds" "$rounds"
