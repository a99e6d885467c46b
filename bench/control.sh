#!/usr/bin/env bash
# The control channel under load, over one WebSocket on loopback, with kovi in
# a private network namespace (Release build, output to /dev/null):
#  1. view-only (no xdotool on PATH): 20,000 moves back to back; keys with acks;
#  2. a real Xvfb with the real xdotool: moves one at a time (so that none is
#     folded into another) and keys, against the bare cost of spawning the
#     same xdotool runs in a loop (the floor), and kovi's own share of each
#     action's time;
#  3. moves the way the page sends them, 60/s for 10 s: how long after the
#     last record was sent the last move has landed;
#  4. scrolling the way the page sends it (holding "Scroll down" for about a
#     second: 66 records of one step at 60/s; a two-finger flick: 20 steps up
#     over 4 frames, then a right click): how long after the last record was
#     sent the last wheel click, and the right click, landed, against one bare
#     `xdotool click` from spawn to landing (the floor).
# Three rounds each; medians are printed.
# Usage: bench/control.sh [real-moves] [keys]   (needs root for the namespace)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${KOVI_BENCH_IN_NETNS:-}" != 1 ]]; then
  scripts/setup-tests
  # shellcheck source=bench/build.sh
  source bench/build.sh
  bench_build control_client
  exec unshare --net -- env KOVI_BENCH_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up
realMoves=${1:-2000}
nKeys=${2:-2000}
client=build-bench/bench/control_client
work=$(mktemp -d)
kovi=""; xvfb=""
cleanup() {
  if [[ -n "$kovi" ]]; then kill "$kovi" 2>/dev/null; wait "$kovi" 2>/dev/null || true; fi
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

startKovi() {  # PATH for kovi; sets $kovi and $token
  PATH="$1" build-bench/kovi >/dev/null 2>&1 &
  kovi=$!
  token=""
  for _ in $(seq 100); do
    token=$(curl -s http://127.0.0.1:8765/pair | grep -o 'token=[A-Za-z0-9_-]*' | head -1 | cut -d= -f2 || true)
    [[ -n "$token" ]] && break
    sleep 0.1
  done
  [[ -n "$token" ]] || { echo "kovi did not start" >&2; exit 1; }
}
stopKovi() { kill "$kovi"; wait "$kovi" 2>/dev/null || true; kovi=""; }

field() { awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
median() { sort -g | awk 'NF{v[++n]=$1} END{print v[int((n+1)/2)]}'; }
run3() {  # run3 <client args...>: three runs, all output lines
  for _ in 1 2 3; do "$client" "$@"; done
}

echo "== view-only (no xdotool), output to /dev/null"
startKovi /nonexistent
out=$(run3 moves 20000 "$token")
echo "moves: $(field actions_per_s <<<"$out" | median) records/s (20000 back to back, waiting ones folded; median of 3)"
# A move alone, with the ping that confirms it: an upper bound of its own cost.
out=$(run3 paced-moves 2000 "$token")
vm_us=$(field per_action_us <<<"$out" | median)
out=$(run3 keys "$nKeys" "$token")
vk_us=$(field per_action_us <<<"$out" | median)
echo "keys:  $(field actions_per_s <<<"$out" | median) actions/s, ack p50 $(field ack_p50_ms <<<"$out" | median) ms, p99 $(field ack_p99_ms <<<"$out" | median) ms"
stopKovi

echo "== Xvfb with the real xdotool"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -nolisten unix -noreset 5>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
startKovi "/usr/bin:/bin"

# Kovi and the floor alternate round by round so that both see the same
# background load; the share is taken per round, then the median.
mv=""; fm=""; kv=""; fk=""; ms=""; ks=""
share() { awk -v a="$1" -v f="$2" 'BEGIN{printf "%.1f\n", (a - f) / a * 100}'; }
for _ in 1 2 3; do
  m=$("$client" paced-moves "$realMoves" "$token"); f=$("$client" floor-moves "$realMoves")
  k=$("$client" keys "$nKeys" "$token"); g=$("$client" floor-keys "$nKeys")
  mv+="$m"$'\n'; fm+="$f"$'\n'; kv+="$k"$'\n'; fk+="$g"$'\n'
  ms+=$(share "$(field per_action_us <<<"$m")" "$(field per_action_us <<<"$f")")$'\n'
  ks+=$(share "$(field per_action_us <<<"$k")" "$(field per_action_us <<<"$g")")$'\n'
done
echo "moves, one at a time: $(field actions_per_s <<<"$mv" | median) actions/s; $(field per_action_us <<<"$mv" | median) us/action vs floor $(field per_action_us <<<"$fm" | median) us (2 xdotool runs) -> kovi's share $(median <<<"$ms")% (rounds: $(tr '\n' ' ' <<<"$ms"))"
echo "keys:  $(field actions_per_s <<<"$kv" | median) actions/s, ack p50 $(field ack_p50_ms <<<"$kv" | median) ms, p99 $(field ack_p99_ms <<<"$kv" | median) ms; $(field per_action_us <<<"$kv" | median) us/action vs floor $(field per_action_us <<<"$fk" | median) us -> kovi's share $(median <<<"$ks")% (rounds: $(tr '\n' ' ' <<<"$ks"))"
echo "kovi's own time, from view-only: move round trip ${vm_us} us, key round trip ${vk_us} us -> $(awk -v o="$vm_us" -v f="$(field per_action_us <<<"$fm" | median)" 'BEGIN{printf "%.3f", o / f * 100}')% and $(awk -v o="$vk_us" -v f="$(field per_action_us <<<"$fk" | median)" 'BEGIN{printf "%.3f", o / f * 100}')% of the floor"

echo "== page-rate moves, 60/s for 10 s, real xdotool"
out=$(run3 page 10 "$token")
echo "last move landed $(field lag_after_last_ms <<<"$out" | median) ms after the last record was sent (median of 3; runs: $(field lag_after_last_ms <<<"$out" | tr '\n' ' '))"

echo "== scroll as the page sends it, real xdotool"
hold=""; flick=""
for _ in 1 2 3; do
  hold+=$("$client" scroll hold "$token")$'\n'
  flick+=$("$client" scroll flick "$token")$'\n'
done
fs=$("$client" floor-scroll 20)
echo "hold, 66 steps: last wheel click landed $(field lag_after_last_ms <<<"$hold" | median) ms after the last record was sent (runs: $(field lag_after_last_ms <<<"$hold" | tr '\n' ' '))"
echo "flick, 20 steps: last wheel click $(field lag_after_last_ms <<<"$flick" | median) ms after the last record (runs: $(field lag_after_last_ms <<<"$flick" | tr '\n' ' ')), the right click sent after it $(field click_after_ms <<<"$flick" | median) ms (runs: $(field click_after_ms <<<"$flick" | tr '\n' ' '))"
echo "floor: one bare xdotool click lands $(field click_ms <<<"$fs") ms after its spawn (median of 20)"
