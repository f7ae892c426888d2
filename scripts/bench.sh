#!/usr/bin/env bash
# Builds the module (and the kernel's own timing tool) and prints the
# benchmark tables. Arguments go to benchmarks/bench_remosaic.py (--quick).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROJECT_EXTRAS=bench bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT/kernel" -B "$ROOT/build/kernel-bench" -DCMAKE_BUILD_TYPE=Release \
  -DREMOSAIC_KERNEL_TESTS=OFF -DREMOSAIC_KERNEL_BENCH=ON >/dev/null
cmake --build "$ROOT/build/kernel-bench" -j "$(nproc)" >/dev/null
exec "$ROOT/.venv/bin/python" "$ROOT/benchmarks/bench_remosaic.py" "$@"
