# Sourced by the benchmarks that show the busy-screen fixture on Xvfb.
fixture=${fixture:-/work/shared/fixtures/busy-screen-1920x1080.png}

# A work directory and the processes to stop, both gone when the script ends.
work=$(mktemp -d)
pids=()
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap bench_cleanup EXIT

# A 1920x1080 Xvfb as DISPLAY, its root painted with the fixture by `$1`
# (frame_root).
# Xvfb picks its own display number and writes it to fd 3.
bench_xvfb_with_fixture() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  export DISPLAY=:$(head -n1 "$work/display")
  "$1" "$fixture"
}
