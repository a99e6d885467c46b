#!/usr/bin/env bash
# "/health" throughput of kovi against nginx serving the same bytes, both on
# loopback in one private network namespace, measured in one run.
# Three alternating rounds of wrk -t2 -c32 (a peer address holds at most 32
# connections); medians are printed. Then memory
# and threads under a stranger's 20,000 idle connections, and how long a
# newcomer waits for "/health" meanwhile.
# Usage: bench/http.sh [seconds-per-round]   (needs root for the namespace)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${KOVI_BENCH_IN_NETNS:-}" != 1 ]]; then
  scripts/setup-tests --bench
  # shellcheck source=bench/build.sh
  source bench/build.sh
  bench_build
  exec unshare --net -- env KOVI_BENCH_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up
secs=${1:-10}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null; rm -rf "$work"' EXIT

PATH=/nonexistent build-bench/kovi >/dev/null 2>&1 &
kovi=$!
for _ in $(seq 50); do
  body=$(curl -s http://127.0.0.1:8765/health || true)
  [[ -n "$body" ]] && break
  sleep 0.1
done
sleep 0.5
idle_rss=$(awk '/VmRSS/{print $2}' /proc/$kovi/status)

cat > "$work/nginx.conf" <<CONF
worker_processes 1;
error_log /dev/null;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:8766;
    location = /health { default_type application/json; return 200 '$body'; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
sleep 0.3

rate() { wrk -t2 -c32 -d"${secs}s" "$1" | awk '/Requests\/sec/{print $2}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
# Alternating rounds so that both see the same background load; medians.
k=(); n=()
for _ in 1 2 3; do
  k+=("$(rate http://127.0.0.1:8765/health)")
  n+=("$(rate http://127.0.0.1:8766/health)")
done
kovi_rate=$(median "${k[@]}")
nginx_rate=$(median "${n[@]}")
peak_rss=$(awk '/VmHWM/{print $2}' /proc/$kovi/status)

# Memory with 1,000 idle connections held open.
python3 - <<'PY' &
import socket, time
conns = [socket.create_connection(("127.0.0.1", 8765)) for _ in range(1000)]
time.sleep(3)
PY
holder=$!
sleep 2
idle1000_rss=$(awk '/VmRSS/{print $2}' /proc/$kovi/status)
wait $holder

# A stranger's 20,000 attempted idle connections (the descriptor limit is
# raised for the holder only), half from 127.0.0.1 and half spread over
# 127.0.0.2-21; meanwhile a newcomer from 127.0.0.99 asks for "/health".
(
  ulimit -n "$(ulimit -Hn)"  # 20,000 sockets need more than the usual 1,024
  python3 - <<'PY'
import socket, time
conns = []
for i in range(20000):
    try:
        s = socket.socket()
    except OSError:  # out of descriptors: hold what we have
        break
    s.setblocking(False)
    s.bind(("127.0.0.1" if i % 2 else "127.0.0.%d" % (2 + i % 20), 0))
    s.connect_ex(("127.0.0.1", 8765))
    conns.append(s)
time.sleep(15)
PY
) &
holder=$!
# The tries start while the flood still arrives and is turned over (a few
# seconds here), when the accept queue is longest.
sleep 1
waits=()
for _ in $(seq 9); do
  waits+=("$(curl -s -o /dev/null --interface 127.0.0.99 -m 10 -w '%{time_total}' http://127.0.0.1:8765/health || echo 10)")
  sleep 0.3
done
newcomer=$(median "${waits[@]}")
newcomer_max=$(printf '%s\n' "${waits[@]}" | sort -g | tail -n1)
flood_rss=$(awk '/VmRSS/{print $2}' /proc/$kovi/status)
flood_threads=$(awk '/Threads/{print $2}' /proc/$kovi/status)
wait $holder

printf 'kovi  /health: %10.0f req/s\n' "$kovi_rate"
printf 'nginx /health: %10.0f req/s\n' "$nginx_rate"
printf 'ratio kovi/nginx: %.2f\n' "$(echo "$kovi_rate / $nginx_rate" | bc -l)"
printf 'kovi memory: idle %d KiB RSS, peak under load %d KiB, with 1000 idle connections %d KiB\n' \
  "$idle_rss" "$peak_rss" "$idle1000_rss"
printf 'kovi under 20000 attempted idle connections: %d KiB RSS, %d threads; a newcomer waits %.3f s for /health (median of 9), %.3f s at most\n' \
  "$flood_rss" "$flood_threads" "$newcomer" "$newcomer_max"
