#!/usr/bin/env bash
# Builds the module (and the kernel's own timing tools) and prints the
# benchmark tables in markdown. Arguments go to benchmarks/bench_remosaic.py:
# --quick for a smoke run, --old-peer, --sizes WxH,..., --rounds N,
# --extras (see --help). It draws time per frame against frame size into
# docs/performance.png (with --quick into build/bench/performance-quick.png,
# so that a smoke run leaves the committed plot alone), from the per-round
# times it keeps in build/bench/remosaic.json. Then benchmarks/bench_subtract_ir.py
# times subtract_ir against np.copyto, benchmarks/bench_corrected.py
# rgbir_remosaic_corrected against rgbir_remosaic_into and the two steps
# rgbir_remosaic_into + subtract_ir, the kernel's correction_floor tools
# the fused call's row correction alone, and benchmarks/bench_command.py the
# rgbir-remosaic command against cp, and gstreamer/bench/element_bench.cpp
# the GStreamer element against remosaic_into (--quick passes on to them).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROJECT_EXTRAS=bench SETUP_TOOLS="cxx cmake gstreamer" bash "$ROOT/scripts/setup.sh"
# Quiet build; its output is shown when it fails.
log="$ROOT/build/kernel-bench.log"
{ cmake -S "$ROOT/kernel" -B "$ROOT/build/kernel-bench" -DCMAKE_BUILD_TYPE=Release \
    -DREMOSAIC_KERNEL_TESTS=OFF -DREMOSAIC_KERNEL_BENCH=ON &&
  cmake --build "$ROOT/build/kernel-bench" -j "$(nproc)"; } >"$log" 2>&1 \
  || { cat "$log" >&2; echo "building the kernel's timing tool failed (log: $log)" >&2; exit 1; }
# One thread per BLAS and OpenMP pool: nothing timed uses them, and idle
# pool threads would only compete with the threads that are measured.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1
# The plot and the other benchmarks take only --quick of those arguments.
quick=()
for arg in "$@"; do [ "$arg" != --quick ] || quick=(--quick); done
mkdir -p "$ROOT/build/bench"
record="$ROOT/build/bench/remosaic.json"
"$ROOT/.venv/bin/python" "$ROOT/benchmarks/bench_remosaic.py" "$@" --json "$record"
plot="$ROOT/docs/performance.png"
[ "${#quick[@]}" -eq 0 ] || plot="$ROOT/build/bench/performance-quick.png"
"$ROOT/.venv/bin/python" "$ROOT/benchmarks/plot_performance.py" "$record" "$plot"
echo
"$ROOT/.venv/bin/python" "$ROOT/benchmarks/bench_subtract_ir.py" "${quick[@]}"
echo
"$ROOT/.venv/bin/python" "$ROOT/benchmarks/bench_corrected.py" "${quick[@]}"
echo
# The fused call's row correction alone, on each path the kernel tools are
# built for; a path this processor lacks says so and is passed over.
floor_rounds=100
[ "${#quick[@]}" -eq 0 ] || floor_rounds=10
for floor in "$ROOT"/build/kernel-bench/correction_floor_*; do
  floor_status=0
  "$floor" "$floor_rounds" || floor_status=$?
  [ "$floor_status" -eq 0 ] || [ "$floor_status" -eq 3 ] || exit "$floor_status"
  echo
done
# The GStreamer element through a harness beside the kernel's remosaic_into
# on the same frames (gstreamer/bench/element_bench.cpp).
gst_build="$ROOT/build/gstreamer-bench"
{ cmake -S "$ROOT/gstreamer" -B "$gst_build" -DCMAKE_BUILD_TYPE=Release -DRGBIR_GST_TESTS=OFF -DRGBIR_GST_BENCH=ON &&
  cmake --build "$gst_build" -j "$(nproc)"; } >"$gst_build.log" 2>&1 \
  || { cat "$gst_build.log" >&2; echo "building the GStreamer element's timing tool failed" >&2; exit 1; }
gst_rounds=15
[ "${#quick[@]}" -eq 0 ] || gst_rounds=2
GST_PLUGIN_PATH="$gst_build" GST_REGISTRY="$gst_build/registry.bin" "$gst_build/rgbirremosaic_bench" "$gst_rounds"
echo
exec "$ROOT/.venv/bin/python" "$ROOT/benchmarks/bench_command.py" "${quick[@]}"
