#!/usr/bin/env bash
# Frames per second the phone page actually shows (its own frame-rate line,
# headless Chromium on loopback, median over `seconds`) beside the server's
# figure for the same frames (the core of bench/frame.sh: one keep-alive client
# asking "/frame" w=960 q=52 back to back), measured before and after the page
# in the same run, on a 1920x1080 Xvfb showing the busy-desktop fixture.
# Release build; a network namespace of its own. Needs root and `scripts/setup-tests --bench`.
# Usage: bench/page_fps.sh [seconds] [frames]   (default 10 s, 300 frames)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
frames=${2:-300}
fixture=/work/shared/fixtures/busy-screen-1920x1080.png

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=bench/build.sh
source bench/build.sh
bench_build frame_root

# shellcheck source=bench/common.sh
source bench/common.sh

bench_xvfb_with_fixture "$bin/frame_root"

"$build/kovi" >/dev/null 2>&1 &
pids+=($!)
token=""
for _ in $(seq 100); do
  token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2 || true)
  [[ -n $token ]] && break
  sleep 0.1
done
[[ -n $token ]] || { echo "kovi did not start" >&2; exit 1; }

url="http://127.0.0.1:8765/frame?token=$token&mon=1&w=960&q=52"
server() {  # one keep-alive client, `frames` requests back to back
  local cfg=$work/cfg t0 t1
  for _ in $(seq "$frames"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done >"$cfg"
  curl -s -o /dev/null "$url"
  t0=$(date +%s.%N)
  curl -s -K "$cfg" -w '%{http_code}\n' >"$work/codes"
  t1=$(date +%s.%N)
  printf 'server (curl, 1 client, %d frames): %.1f fps, non-200: %d\n' "$frames" \
    "$(echo "$frames / ($t1 - $t0)" | bc -l)" "$(grep -vc '^200$' "$work/codes" || true)"
}

echo "== $DISPLAY 1920x1080 $(basename "$fixture"), Release kovi, /frame w=960 q=52, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
server
node bench/page_fps.mjs "$token" "$seconds"
server
