#!/usr/bin/env bash
# Runs every test: the kernel's GoogleTest suite, plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer, then pytest on the
# installed module. Installs whatever is missing first.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROJECT_EXTRAS=test bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
jobs="$(nproc)"

for variant in plain sanitized; do
  sanitize=OFF
  build_type=Release
  if [ "$variant" = sanitized ]; then sanitize=ON; build_type=Debug; fi
  cmake -S kernel -B "build/kernel-$variant" -DREMOSAIC_SANITIZE=$sanitize -DCMAKE_BUILD_TYPE=$build_type >/dev/null
  cmake --build "build/kernel-$variant" -j "$jobs"
  echo "== kernel tests ($variant)"
  ctest --test-dir "build/kernel-$variant" --output-on-failure -j "$jobs"
done

echo "== pytest"
set +e
"$ROOT/.venv/bin/python" -m pytest -q tests "$@"
status=$?
set -e
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests" >&2
fi
exit "$status"
