#!/usr/bin/env bash
# Pictures over the secure session against the plain "/frame" path: a Release
# build on a 1920x1080 Xvfb showing the busy-screen fixture while a square
# moves over it (every frame captured, scaled and encoded), w=960 q=52, one
# keep-alive connection each (`secure_client.cpp`). Rounds alternate plain
# and secure; the program's CPU per frame and frames per second, medians, and
# their ratio (secure/plain); then what sealing one picture costs alone
# (`openssl speed`, ChaCha20-Poly1305 on one core).
# Needs `scripts/setup-tests --bench`, as root. Runs in a network namespace of
# its own, so port 8765 is free. Usage: bench/secure.sh [frames] [rounds]
# (defaults 1000 and 3)
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1000}
rounds=${2:-3}

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=bench/build.sh
source bench/build.sh
bench_build frame_root secure_client

# shellcheck source=bench/common.sh
source bench/common.sh

bench_xvfb_with_fixture "$bin/frame_root"

"$build/kovi" >"$work/out" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:8765/health" && break; sleep 0.05; done
token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2)

"$bin/frame_root" "$fixture" --tick &
pids+=($!)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tck=$(getconf CLK_TCK)
median() { sort -g | awk 'NF{v[++n]=$1} END{print v[int((n+1)/2)]}'; }

echo "== kovi, $DISPLAY 1920x1080, changing screen, w=960 q=52, $frames frames per round, $rounds rounds each"
"$bin/secure_client" plain 20 "$token" >/dev/null  # warm-up: stand-by cache, shm
"$bin/secure_client" secure 20 "$token" >/dev/null
for round in $(seq "$rounds"); do
  # Plain first in odd rounds, secure first in even ones: neither gains from
  # its place as the machine warms or other work comes and goes.
  order="plain secure"
  ((round % 2 == 0)) && order="secure plain"
  for mode in $order; do
    c0=$(cpu_ticks "$server")
    line=$("$bin/secure_client" "$mode" "$frames" "$token")
    c1=$(cpu_ticks "$server")
    # secure_client's line: <mode> <frames> frames <seconds> s <bytes> jpeg-bytes/frame
    read -r _ n _ secs _ bytes _ <<<"$line"
    cpu=$(echo "($c1 - $c0) * 1000 / $tck / $n" | bc -l)
    fps=$(echo "$n / $secs" | bc -l)
    printf 'round %d %-6s: %.1f fps, server CPU %.3f ms/frame, %d JPEG bytes/frame\n' "$round" "$mode" "$fps" "$cpu" "$bytes"
    echo "$cpu" >>"$work/cpu.$mode"
    echo "$fps" >>"$work/fps.$mode"
    eval "round_$mode=$cpu"
  done
  echo "$round_secure / $round_plain" | bc -l >>"$work/ratio"
done
grep VmHWM "/proc/$server/status" | sed 's/^/server peak memory /'
for mode in plain secure; do
  eval "cpu_$mode=$(median <"$work/cpu.$mode") fps_$mode=$(median <"$work/fps.$mode")"
done
printf 'medians: plain %.1f fps, %.3f ms/frame; secure %.1f fps, %.3f ms/frame\n' \
  "$fps_plain" "$cpu_plain" "$fps_secure" "$cpu_secure"
printf 'ratios (secure/plain): server CPU per frame %.3f (target at most 1.10), fps %.3f; median of the rounds'"'"' own CPU ratios %.3f\n' \
  "$(echo "$cpu_secure / $cpu_plain" | bc -l)" "$(echo "$fps_secure / $fps_plain" | bc -l)" "$(median <"$work/ratio")"

# The floor of the secure path's extra work: sealing one picture's bytes.
size=$(awk '{print $6}' <<<"$line")
openssl speed -seconds 2 -bytes "$size" -evp chacha20-poly1305 2>/dev/null |
  awk -v n="$size" '/^chacha20-poly1305|^ChaCha20-Poly1305/ {v = $NF; sub(/k$/, "", v); printf "sealing %d bytes alone: %.3f ms (openssl speed, %.0f MB/s)\n", n, n / (v * 1000) * 1000, v / 1000}'
