#!/usr/bin/env bash
# Runs every test: the kernel's GoogleTest suite (as built for release, with
# the portable code path alone, and under AddressSanitizer +
# UndefinedBehaviorSanitizer), then pytest on the installed module.
# Installs whatever is missing first.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROJECT_EXTRAS=test bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
jobs="$(nproc)"

for variant in plain portable sanitized; do
  case "$variant" in
    plain) options=(-DCMAKE_BUILD_TYPE=Release) ;;
    portable) options=(-DCMAKE_BUILD_TYPE=Release -DREMOSAIC_PORTABLE_ONLY=ON) ;;
    sanitized) options=(-DCMAKE_BUILD_TYPE=Debug -DREMOSAIC_SANITIZE=ON) ;;
  esac
  cmake -S kernel -B "build/kernel-$variant" "${options[@]}" >/dev/null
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
