#!/usr/bin/env bash
# Builds the GStreamer plugin (gstreamer/, on the kernel) into
# build/gstreamer and runs its gst-check tests; tests/test_gstreamer.py then
# runs pipelines through that build. Needs what setup.sh provides with
# SETUP_TOOLS naming gstreamer (test.sh does).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$ROOT/build/gstreamer"
log="$build.configure.log"
mkdir -p "$ROOT/build"
cmake -S "$ROOT/gstreamer" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 \
  || { cat "$log" >&2; echo "CMake configure of the GStreamer plugin failed (log: $log)" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)"
echo "== the GStreamer element's gst-check tests"
ctest --test-dir "$build" --output-on-failure
