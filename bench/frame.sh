#!/usr/bin/env bash
# Frame benchmark: "/frame" (w=960, q=52) of a Release build against ffmpeg's
# x11grab + scale + MJPEG on the same 1920x1080 Xvfb showing a busy desktop.
# Then the same picture on headless sway (pixman renderer, as the account
# kovitest): CPU per frame in our process and in the display server, and
# frames per second, for Xvfb and sway side by side (`frame_cpu.cpp`); and
# headless GNOME (mutter's screen cast through PipeWire, as the portal path
# gets it): frames served on a still screen, and frames delivered while the
# pointer moves (`frame_gnome.cpp`).
# Needs `scripts/setup-tests --bench`, as root. Runs in a network namespace of its
# own, so port 8765 is free. Usage: bench/frame.sh [frames]   (default 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1000}

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=bench/build.sh
source bench/build.sh
bench_build frame_stages frame_root frame_cpu frame_gnome wl_probe

# shellcheck source=bench/common.sh
source bench/common.sh

bench_xvfb_with_fixture "$bin/frame_root"

# The token comes from the pairing page, which the program shows to loopback.
"$build/kovi" >"$work/out" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:8765/health" && break; sleep 0.05; done
token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2)
what="kovi"

url="http://127.0.0.1:8765/frame?token=$token&w=960&q=52"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tck=$(getconf CLK_TCK)

# One keep-alive connection per client: a curl config with `frames` transfers,
# all with the If-None-Match header of $tag when set (a config's headers
# apply to every transfer in it, so it is given once).
tag=""
client() {
  local n=$1 out=$2 cfg=$work/cfg.$RANDOM
  {
    [[ -n $tag ]] && printf 'header = "If-None-Match: %s"\n' "${tag//\"/\\\"}"
    for _ in $(seq "$n"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done
  } >"$cfg"
  curl -s -K "$cfg" -w '%{time_total} %{size_download} %{size_header} %{http_code}\n' >"$out"
}

percentile() { sort -n | awk -v p="$1" '{a[NR]=$1} END {i=int(NR*p); if (i<1) i=1; printf "%.2f", a[i]*1000}'; }

run() {
  local clients=$1 per=$2
  curl -s -o /dev/null "$url"  # warm-up: first connection, stand-by cache, shm
  local t0 c0 t1 c1
  c0=$(cpu_ticks "$server"); t0=$(date +%s.%N)
  local running=()
  for i in $(seq "$clients"); do
    client "$per" "$work/lat.$clients.$i" &
    running+=($!)
  done
  wait "${running[@]}"
  t1=$(date +%s.%N); c1=$(cpu_ticks "$server")
  local total=$((clients * per))
  cat "$work"/lat."$clients".* >"$work/lat.$clients"
  local bad
  bad=$(awk -v want="${want:-200}" '$4 != want' "$work/lat.$clients" | wc -l)
  local fps cpu p50 p99 bytes wire
  fps=$(echo "$total / ($t1 - $t0)" | bc -l)
  cpu=$(echo "($c1 - $c0) * 1000 / $tck / $total" | bc -l)
  p50=$(awk '{print $1}' "$work/lat.$clients" | percentile 0.50)
  p99=$(awk '{print $1}' "$work/lat.$clients" | percentile 0.99)
  bytes=$(awk '{s += $2} END {printf "%d", s / NR}' "$work/lat.$clients")
  wire=$(awk '{s += $2 + $3} END {printf "%d", s / NR}' "$work/lat.$clients")
  printf '%d client(s): %d frames, %.1f fps, server CPU %.3f ms/frame, latency p50 %s ms p99 %s ms, %s body bytes/frame (%s with headers), not %s: %d\n' \
    "$clients" "$total" "$fps" "$cpu" "$p50" "$p99" "$bytes" "$wire" "${want:-200}" "$bad"
  eval "fps_$clients=$fps cpu_$clients=$cpu"
}

# A screen that changes between any two frames: every frame is captured,
# scaled and encoded. The ffmpeg comparison below is made on this one.
"$bin/frame_root" /work/shared/fixtures/busy-screen-1920x1080.png --tick &
ticker=$!
pids+=($ticker)
echo "== $what, $DISPLAY 1920x1080, /frame w=960 q=52, changing screen"
run 1 "$frames"
run 2 $((frames / 2))
grep VmHWM "/proc/$server/status" | sed 's/^/server peak memory /'
cpu_changing=$cpu_1 fps_changing=$fps_1
kill "$ticker"
wait "$ticker" 2>/dev/null || true
"$bin/frame_root" /work/shared/fixtures/busy-screen-1920x1080.png

# A still screen: the kept frame's bytes, or 304 for a client that sends its tag.
echo "== still screen, no tag (the whole kept frame each time)"
run 1 "$frames"
cpu_still=$cpu_1
tag=$(curl -s -D - -o /dev/null "$url" | awk 'tolower($1) == "etag:" {print $2}' | tr -d '\r')
echo "== still screen, If-None-Match: $tag"
want=304 run 1 "$frames"
cpu_304=$cpu_1
tag=""
cpu_1=$cpu_changing fps_1=$fps_changing  # ffmpeg does the whole work on every frame
printf 'ratios: still/changing server CPU per frame %.3f (no tag), %.3f (tag, 304)\n' \
  "$(echo "$cpu_still / $cpu_changing" | bc -l)" "$(echo "$cpu_304 / $cpu_changing" | bc -l)"

# What an idle kept-alive connection keeps after one full-width frame: RSS
# before and while 100 of them are held open (25 from each of four addresses,
# within the per-address bound).
rss() { awk '/VmRSS/{print $2}' "/proc/$1/status"; }
rss_before=$(rss "$server")
python3 - "$token" "$work/held" <<'PY' &
import http.client, sys, time
conns = []
for i in range(100):
    c = http.client.HTTPConnection("127.0.0.1", 8765, source_address=("127.0.0.%d" % (2 + i % 4), 0))
    c.request("GET", "/frame?token=%s&w=1920&q=52" % sys.argv[1])
    r = c.getresponse()
    r.read()
    if r.status != 200:
        sys.exit("frame: %d" % r.status)
    conns.append(c)
open(sys.argv[2], "w").close()
time.sleep(3)
PY
holder=$!
for _ in $(seq 300); do [[ -e $work/held ]] && break; sleep 0.1; done
sleep 1
rss_held=$(rss "$server")
wait $holder
printf '100 idle kept-alive connections after one 1920-wide frame each: RSS %d -> %d KiB, %.2f MB per connection\n' \
  "$rss_before" "$rss_held" "$(echo "($rss_held - $rss_before) / 100 / 1024" | bc -l)"

echo "== ffmpeg x11grab -> scale 960x540 -> MJPEG q:v 7, $frames frames"
/usr/bin/time -f '%U %S %e' -o "$work/ff.time" \
  ffmpeg -nostdin -loglevel error -f x11grab -framerate 1000 -video_size 1920x1080 \
  -i "$DISPLAY" -fps_mode passthrough -frames:v "$frames" -vf scale=960:540 -pix_fmt yuvj420p -c:v mjpeg -q:v 7 \
  -f image2pipe - | wc -c >"$work/ff.bytes"
read -r fu fs fe <"$work/ff.time"
ff_cpu=$(echo "($fu + $fs) * 1000 / $frames" | bc -l)
ff_fps=$(echo "$frames / $fe" | bc -l)
printf 'ffmpeg: %.1f fps, CPU %.2f ms/frame, %d bytes/frame\n' "$ff_fps" "$ff_cpu" $(($(cat "$work/ff.bytes") / frames))
printf 'ratios (kovi/ffmpeg): CPU per frame %.2f (1 client), %.2f (2 clients); fps %.2f (1 client), %.2f (2 clients)\n' \
  "$(echo "$cpu_1 / $ff_cpu" | bc -l)" "$(echo "$cpu_2 / $ff_cpu" | bc -l)" \
  "$(echo "$fps_1 / $ff_fps" | bc -l)" "$(echo "$fps_2 / $ff_fps" | bc -l)"

echo "== stages, in process (medians of 300)"
"$bin/frame_stages" 300

# On the changing screen, so that every frame is captured as on sway, whose
# source cannot tell a still screen.
echo "== display server and our process side by side, $frames frames: Xvfb (XShm), changing screen"
"$bin/frame_root" /work/shared/fixtures/busy-screen-1920x1080.png --tick &
ticker=$!
pids+=($ticker)
"$bin/frame_cpu" "$frames" "${pids[0]}" | tee "$work/x11.cpu"
kill "$ticker"

# The same picture in a fullscreen window on headless sway, run as the
# unprivileged account the tests use (sway refuses root).
wl=$work/sway
mkdir -m 0700 "$wl"
chown kovitest:kovitest "$wl"
chmod 0755 "$work"
convert /work/shared/fixtures/busy-screen-1920x1080.png rgb:"$wl/picture.rgb"
cp "$probe" "$wl/"
printf 'xwayland disable\ndefault_border none\noutput HEADLESS-1 resolution 1920x1080 position 0 0\n' >"$wl/config"
chown -R kovitest:kovitest "$wl"
as_test=(setpriv --reuid=kovitest --regid=kovitest --clear-groups
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$wl" XDG_RUNTIME_DIR="$wl")
# No shell between: $! is sway itself, whose CPU is counted.
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${as_test[@]}" sway -c "$wl/config" >"$wl/sway.log" 2>&1 &
sway_pid=$!
pids+=($sway_pid)
for _ in $(seq 200); do ls "$wl"/wayland-? >/dev/null 2>&1 && break; sleep 0.05; done
socket=$(basename "$(ls "$wl"/wayland-? | head -n1)")
"${as_test[@]}" WAYLAND_DISPLAY="$socket" "$wl/wl_probe" --size 1920x1080 --picture "$wl/picture.rgb" >"$wl/probe.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^ready 1920 1080' "$wl/probe.log" && break; sleep 0.05; done
sleep 0.5  # the window's first frame on screen

echo "== headless sway 1.7 (pixman), wlr-screencopy into shared memory"
"$bin/frame_cpu" "$frames" "$sway_pid" "$wl/$socket" | tee "$wl.cpu"
# frame_cpu's lines: <stage> <fps> fps, wall p50 <ms> ms, our CPU <ms> ms/frame, server CPU <ms> ms/frame
field() { awk -v s="$1" -v n="$2" '$1 == s {print $n}' "$3"; }
for stage in capture frame; do
  printf 'ratios (sway/Xvfb), %s: fps %.2f, our CPU per frame %.2f, display server CPU per frame %.2f\n' "$stage" \
    "$(echo "$(field $stage 2 "$wl.cpu") / $(field $stage 2 "$work/x11.cpu")" | bc -l)" \
    "$(echo "$(field $stage 10 "$wl.cpu") / $(field $stage 10 "$work/x11.cpu")" | bc -l)" \
    "$(echo "$(field $stage 14 "$wl.cpu") / $(field $stage 14 "$work/x11.cpu")" | bc -l)"
done

# The same picture on headless GNOME: mutter with a virtual monitor, PipeWire
# and WirePlumber on a bus of their own, as the same account.
gn=$work/gnome
mkdir -m 0700 "$gn"
cp "$wl/picture.rgb" "$wl/wl_probe" "$gn/"
cat >"$gn/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$gn/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
EOF
chown -R kovitest:kovitest "$gn"
as_gnome=(setpriv --reuid=kovitest --regid=kovitest --clear-groups
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$gn" XDG_RUNTIME_DIR="$gn" DBUS_SESSION_BUS_ADDRESS="unix:path=$gn/bus")
"${as_gnome[@]}" dbus-daemon --config-file="$gn/bus.conf" --nofork --nopidfile >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $gn/bus ]] && break; sleep 0.05; done
"${as_gnome[@]}" pipewire >"$gn/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $gn/pipewire-0 ]] && break; sleep 0.05; done
"${as_gnome[@]}" wireplumber >"$gn/wireplumber.log" 2>&1 &
pids+=($!)
# No shell between: $! is mutter itself, whose CPU is counted.
"${as_gnome[@]}" mutter --headless --virtual-monitor 1920x1080 --no-x11 --wayland-display=wayland-gnome \
  >"$gn/mutter.log" 2>&1 &
mutter_pid=$!
pids+=($mutter_pid)
for _ in $(seq 200); do [[ -S $gn/wayland-gnome ]] && break; sleep 0.05; done
"${as_gnome[@]}" WAYLAND_DISPLAY=wayland-gnome "$gn/wl_probe" --size 1920x1080 --picture "$gn/picture.rgb" \
  >"$gn/probe.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^ready' "$gn/probe.log" && break; sleep 0.05; done
sleep 1  # the window's mapping animation

echo "== headless mutter 43 (software GL), its screen cast through PipeWire into shared memory, still screen"
"$bin/frame_gnome" "$frames" "$mutter_pid" "$gn" 1920 1080 still | tee "$work/gnome.cpu"
# A still screen's frame is the kept one; "encoded" is the whole frame, as
# Xvfb's rows with their changing screen.
printf 'ratios (GNOME/Xvfb), whole frame on a still screen: fps %.2f, our CPU per frame %.2f\n' \
  "$(echo "$(field encoded 2 "$work/gnome.cpu") / $(field frame 2 "$work/x11.cpu")" | bc -l)" \
  "$(echo "$(field encoded 10 "$work/gnome.cpu") / $(field frame 10 "$work/x11.cpu")" | bc -l)"

# Only the pointer moving over the still screen, sent beside the frames as
# the portal path asks, then drawn in by mutter.
for mode in pointer pointer-drawn-in; do
  echo "== the same, only the pointer moving ($mode)"
  "$bin/frame_gnome" "$frames" "$mutter_pid" "$gn" 1920 1080 "$mode" | tee "$work/gnome-$mode.cpu" || true
done

# A second window over the first that redraws itself at every frame mutter
# draws: the screen never stands still.
"${as_gnome[@]}" WAYLAND_DISPLAY=wayland-gnome "$gn/wl_probe" --size 1920x1080 --picture "$gn/picture.rgb" \
  --animate 1 >"$gn/animated.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^ready' "$gn/animated.log" && break; sleep 0.05; done
sleep 1
echo "== the same, the screen changing at every frame"
"$bin/frame_gnome" "$frames" "$mutter_pid" "$gn" 1920 1080 changing | tee "$work/gnome-changing.cpu"
printf 'ratios (GNOME changing/Xvfb), whole frame: fps %.2f, our CPU per frame %.2f\n' \
  "$(echo "$(field encoded 2 "$work/gnome-changing.cpu") / $(field frame 2 "$work/x11.cpu")" | bc -l)" \
  "$(echo "$(field encoded 10 "$work/gnome-changing.cpu") / $(field frame 10 "$work/x11.cpu")" | bc -l)"
