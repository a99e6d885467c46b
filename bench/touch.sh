#!/usr/bin/env bash
# Touch to laptop: the delay from a finger's move dispatched in headless
# Chromium (phone context, CDP touch events) to the laptop's pointer moving,
# through a Release kovi, at p50 and p95 over a continuous swipe; method in
# bench/touch.mjs. Two input paths: X11 (Xvfb and the real xdotool) and
# wlroots (headless sway as the account kovitest, the virtual pointer, seen by
# a fullscreen wl_probe window) and the desktop portal (headless KWin, its
# portal backend and PipeWire as kovitest, the portal's pointer, seen by a
# wl_probe window that fills the screen); each quiet, then with every core
# kept busy by a spinning shell. Runs in a network namespace of its own (port
# 8765 is free). Needs root and `scripts/setup-tests --bench` (curl, sway,
# KWin, kovitest).
# Usage: bench/touch.sh [rounds] [seconds] [paths]   (default 3 rounds of 2 s, "x11 wlroots portal")
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${KOVI_BENCH_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env KOVI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
rounds=${1:-3}
seconds=${2:-2}
paths=${3:-x11 wlroots portal}

# shellcheck source=bench/build.sh
source bench/build.sh
# The KDE session the tests start, with kovi in it, and the Wayland tests'
# window, which logs the pointer events it receives.
bench_build pointer_watch portal_session wl_probe

work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT

token_of_kovi() {
  local token=""
  for _ in $(seq 100); do
    token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -n1 | cut -d= -f2 || true)
    [[ -n $token ]] && break
    sleep 0.1
  done
  [[ -n $token ]] || { echo "kovi did not start" >&2; exit 1; }
  echo "$token"
}

# Every core kept busy while `$@` runs: a spinning shell per core, at the
# same priority as everything else.
loaded() {
  local spin=()
  for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    spin+=($!)
  done
  "$@" || true
  kill "${spin[@]}" 2>/dev/null || true
  wait "${spin[@]}" 2>/dev/null || true
}

run_x11() {
  local load=$1
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  export DISPLAY=:$(head -n1 "$work/display")
  setsid env PATH=/usr/bin:/bin "$build/kovi" >/dev/null 2>&1 &
  pids+=($!)
  local token
  token=$(token_of_kovi)
  echo "== x11, $load: Release kovi, real xdotool, $DISPLAY 1920x1080, headless Chromium 390x844 phone; $(nproc) cores, load $(cut -d" " -f1-3 /proc/loadavg)"
  KOVI_TOUCH_PATH=x11 KOVI_TOUCH_LOAD=$load node bench/touch.mjs "$token" "$bin/pointer_watch" "$rounds" "$seconds"
  stop_all
  rm -f "$work/display"
  unset DISPLAY
}

run_wlroots() {
  local load=$1 user=kovitest
  id "$user" >/dev/null 2>&1 || { echo "== wlroots: no account $user (scripts/setup-tests makes it); skipped"; return; }
  local dir=$work/sway
  rm -rf "$dir"
  mkdir -m 700 "$dir"
  chown "$user:" "$dir"
  cat >"$dir/config" <<'CONF'
xwayland disable
default_border none
focus_follows_mouse no
mouse_warping none
output HEADLESS-1 resolution 1920x1080 position 0 0
for_window [app_id="probe"] fullscreen enable
CONF
  setsid runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir" WLR_BACKENDS=headless \
    WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
  pids+=($!)
  local socket="" ipc=""
  for _ in $(seq 150); do
    socket=$(cd "$dir" && ls wayland-? 2>/dev/null | head -n1 || true)
    ipc=$(ls "$dir"/sway-ipc.*.sock 2>/dev/null | head -n1 || true)
    [[ -n $socket && -n $ipc ]] && swaymsg -s "$ipc" -t get_outputs >/dev/null 2>&1 && break
    sleep 0.1
  done
  [[ -n $socket && -n $ipc ]] || { echo "sway did not start: $(tail -n 5 "$dir/sway.log")" >&2; exit 1; }
  setsid env -u DISPLAY PATH=/usr/bin:/bin WAYLAND_DISPLAY="$dir/$socket" XDG_SESSION_TYPE=wayland "$build/kovi" >"$work/kovi.log" 2>&1 &
  pids+=($!)
  local token
  token=$(token_of_kovi)
  echo "== wlroots, $load: Release kovi, headless sway 1920x1080 (pixman), virtual pointer, headless Chromium 390x844 phone; $(nproc) cores, load $(cut -d" " -f1-3 /proc/loadavg)"
  KOVI_TOUCH_PATH=wlroots KOVI_TOUCH_LOAD=$load \
    KOVI_TOUCH_SWAY="{\"user\":\"$user\",\"dir\":\"$dir\",\"socket\":\"$socket\",\"ipc\":\"$ipc\"}" \
    node bench/touch.mjs "$token" "$probe" "$rounds" "$seconds"
  stop_all
}

run_portal() {
  local load=$1 user=kovitest
  id "$user" >/dev/null 2>&1 || { echo "== portal: no account $user (scripts/setup-tests makes it); skipped"; return; }
  command -v kwin_wayland >/dev/null || { echo "== portal: no kwin_wayland (scripts/setup-tests installs it); skipped"; return; }
  # The session lives while this holds its input open.
  mkfifo "$work/hold"
  "$bin/portal_session" "$build/kovi" <"$work/hold" >"$work/portal.out" 2>"$work/portal.err" &
  local session=$!
  exec 4>"$work/hold"
  for _ in $(seq 600); do
    grep -q '^token ' "$work/portal.out" 2>/dev/null && break
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
  done
  local token dir
  token=$(sed -n 's/^token //p' "$work/portal.out")
  dir=$(sed -n 's/^dir //p' "$work/portal.out")
  [[ -n $token ]] || { echo "the KDE session did not start: $(tail -n 20 "$work/portal.err")" >&2; exit 1; }
  echo "== portal, $load: Release kovi, headless KWin 1920x1080 through the desktop portal, headless Chromium 390x844 phone; $(nproc) cores, load $(cut -d" " -f1-3 /proc/loadavg)"
  KOVI_TOUCH_PATH=portal KOVI_TOUCH_LOAD=$load \
    KOVI_TOUCH_PORTAL="{\"user\":\"$user\",\"dir\":\"$dir\",\"socket\":\"wayland-kde\"}" \
    node bench/touch.mjs "$token" "$probe" "$rounds" "$seconds"
  exec 4>&-
  wait "$session" || true
  rm -f "$work/hold"
}

for path in $paths; do
  "run_$path" quiet
  loaded "run_$path" loaded
done
