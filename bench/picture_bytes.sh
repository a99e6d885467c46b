#!/usr/bin/env bash
# Bytes per picture and SSIM against the laptop's own pixels of what the
# viewer asks for (web/src/picture_size.js) in the landscape full view, in
# the portrait card and zoomed 2.5x in it, per choice, beside the old fixed 960-wide
# quality-52 picture, on a 1920x1080 Xvfb showing the busy-desktop fixture.
# Release build; a network namespace of its own. Needs root and `scripts/setup-tests --bench`.
# Usage: bench/picture_bytes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fixture=/work/shared/fixtures/busy-screen-1920x1080.png

# shellcheck source=bench/build.sh
source bench/build.sh
bench_build frame_root

KOVI_BIN="$build/kovi" tests/support/in-netns node bench/picture_bytes.mjs "$bin/frame_root" "$fixture"
