# shellcheck shell=bash disable=SC2034
# Sourced by the benchmarks: a Release build in build-bench/ of the program
# and of the benchmarks' own programs (bench/CMakeLists.txt), which link the
# folder libraries as the program does.
build=$PWD/build-bench
bin=$build/bench                          # the benchmarks' programs
probe=$build/tests/support/wl_probe       # the Wayland tests' window

# bench_build <target>...: the program and the named targets, built quietly.
bench_build() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVI_TESTS=ON -DKOVI_BENCH=ON >/dev/null
  cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kovi "$@" >/dev/null
}
