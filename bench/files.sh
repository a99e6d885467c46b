#!/usr/bin/env bash
# A file to the laptop over the secure session against `curl` uploading the
# same file to nginx on loopback: a Release build with its download folder in
# a home of its own, `file_client` sending as the page does (pieces of 60 KiB,
# four unanswered at most, the SHA-256 at the end; kovi writes a ".part",
# hashes and renames), and nginx's WebDAV PUT (a temporary file, then a
# rename) on a private port with a config of its own. Rounds alternate which
# goes first; MB/s and the server's CPU per MB, medians, and the ratios
# kovi/nginx.
# Needs `scripts/setup-tests --bench` (nginx-light), as root. Runs in a
# network namespace of its own, so port 8765 is free.
# Usage: bench/files.sh [megabytes] [rounds] (defaults 256 and 5)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-256}
rounds=${2:-5}

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=bench/build.sh
source bench/build.sh
bench_build file_client

# shellcheck source=bench/common.sh
source bench/common.sh

home=$work/home
mkdir -p "$home/Downloads" "$work/www/up" "$work/nginx"
head -c "$((mb * 1024 * 1024))" /dev/urandom >"$work/file.bin"

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" NO_COLOR=1 KOVI_UPDATE_URL=http://127.0.0.1:9/none "$build/kovi" >"$work/out" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:8765/health" && break; sleep 0.05; done
token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2)

cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process off;
pid $work/nginx/pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:8791;
    root $work/www;
    client_max_body_size 0;
    location /up/ { dav_methods PUT; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" -e "$work/nginx/error.log" &
anchor=$!
pids+=($anchor)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:8791/" && break; sleep 0.05; done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tck=$(getconf CLK_TCK)
median() { sort -g | awk 'NF{v[++n]=$1} END{print v[int((n+1)/2)]}'; }
want=$(sha256sum <"$work/file.bin" | cut -d' ' -f1)

run_kovi() {
  local line secs
  line=$("$bin/file_client" "$token" "$work/file.bin" "round.bin")
  read -r _ _ secs _ <<<"$line"
  [[ $(sha256sum <"$home/Downloads/round.bin" | cut -d' ' -f1) == "$want" ]] || { echo "kovi saved another file" >&2; exit 1; }
  rm -f "$home/Downloads/round.bin"
  echo "$secs"
}
run_nginx() {
  local secs
  secs=$(curl -s -o /dev/null -w '%{time_total}' -H 'Expect:' -T "$work/file.bin" "http://127.0.0.1:8791/up/round.bin")
  [[ $(sha256sum <"$work/www/up/round.bin" | cut -d' ' -f1) == "$want" ]] || { echo "nginx saved another file" >&2; exit 1; }
  rm -f "$work/www/up/round.bin"
  echo "$secs"
}

echo "== a file of $mb MB on loopback, $rounds rounds each"
run_kovi >/dev/null  # warm-up: the page cache holds the file
run_nginx >/dev/null
for round in $(seq "$rounds"); do
  order="kovi nginx"
  ((round % 2 == 0)) && order="nginx kovi"
  for who in $order; do
    pid=$server
    [[ $who == nginx ]] && pid=$anchor
    sync
    c0=$(cpu_ticks "$pid")
    secs=$("run_$who")
    c1=$(cpu_ticks "$pid")
    cpu=$(echo "($c1 - $c0) * 1000 / $tck / $mb" | bc -l)
    rate=$(echo "$mb / $secs" | bc -l)
    printf 'round %d %-5s: %.1f MB/s, server CPU %.2f ms/MB\n' "$round" "$who" "$rate" "$cpu"
    echo "$cpu" >>"$work/cpu.$who"
    echo "$rate" >>"$work/rate.$who"
  done
done
grep VmHWM "/proc/$server/status" | sed 's/^/kovi peak memory /'
for who in kovi nginx; do
  eval "cpu_$who=$(median <"$work/cpu.$who") rate_$who=$(median <"$work/rate.$who")"
done
printf 'medians: kovi %.1f MB/s, %.2f ms CPU/MB; nginx %.1f MB/s, %.2f ms CPU/MB\n' \
  "$rate_kovi" "$cpu_kovi" "$rate_nginx" "$cpu_nginx"
printf 'ratios (kovi/nginx): MB/s %.3f, CPU per MB %.3f\n' \
  "$(echo "$rate_kovi / $rate_nginx" | bc -l)" "$(echo "$cpu_kovi / $cpu_nginx" | bc -l)"
