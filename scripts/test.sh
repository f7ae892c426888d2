#!/usr/bin/env bash
# Runs every test: the kernel's GoogleTest suite (as built for release and
# under AddressSanitizer + UndefinedBehaviorSanitizer, each once per vector
# path this processor runs; its worker-thread tests under ThreadSanitizer;
# cross-built for aarch64 and run under emulation), the fuzzer, then pytest
# on the module as the wheel installs it and on the sanitized module, with
# the bit-exactness tests again on every other vector path, and the module's
# tests with the lowest NumPy the package declares. Installs whatever is
# missing first.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export SETUP_TOOLS="cxx cmake gtest clang exiftool dcraw gstreamer"
# The module under test is the wheel, built from the working tree as
# build_wheels.sh builds the release one and installed into .venv with no
# compiler to be had, as a user installs it.
PROJECT_INSTALL=no bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build_wheels.sh" --worktree "$ROOT/build/test-wheel"
wheels=("$ROOT"/build/test-wheel/*.whl)
wheel=${wheels[0]}
PROJECT_WHEEL=$wheel PROJECT_EXTRAS=test bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
jobs="$(nproc)"
mkdir -p build

# CMake's configure output is kept in a log and shown when it fails.
configure() { # BUILD_DIR CMAKE_ARGS...
  local log="$1.configure.log"
  cmake -B "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "CMake configure failed (log: $log)" >&2; return 1; }
}

# The vector paths this processor runs, widest first, as the kernel's path
# list gives them, asked of the module that setup.sh installed above.
listed=$(env -u TAVIMOR_RGBIR_SIMD "$ROOT/.venv/bin/python" -c 'import tavimor_rgbir_remosaic as m; print(*m.simd_paths())')
read -r -a simd_paths <<<"$listed"
[ "${#simd_paths[@]}" -gt 0 ] || { echo "the module lists no vector path" >&2; exit 1; }
echo "== vector paths of this processor: ${simd_paths[*]}"

for variant in plain sanitized; do
  case "$variant" in
    plain) options=(-DCMAKE_BUILD_TYPE=Release -DREMOSAIC_KERNEL_BENCH=ON) ;;
    sanitized) options=(-DCMAKE_BUILD_TYPE=Debug -DREMOSAIC_SANITIZE=ON) ;;
  esac
  configure "build/kernel-$variant" -S kernel "${options[@]}"
  cmake --build "build/kernel-$variant" -j "$jobs"
  for path in "${simd_paths[@]}"; do
    echo "== kernel tests ($variant, vector path $path)"
    TAVIMOR_RGBIR_SIMD=$path ctest --test-dir "build/kernel-$variant" --output-on-failure -j "$jobs"
  done
done
# The timing tools build with the kernel; one round shows that they run
# (exit 3: this processor lacks the tool's vector path).
echo "== the kernel's timing tools, one round each"
for floor in build/kernel-plain/correction_floor_*; do
  floor_status=0
  "$floor" 1 >/dev/null || floor_status=$?
  [ "$floor_status" -eq 0 ] || [ "$floor_status" -eq 3 ] || { echo "$floor failed ($floor_status)" >&2; exit 1; }
done

# The workers kept between calls, under ThreadSanitizer.
configure build/kernel-thread-sanitized -S kernel -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREMOSAIC_THREAD_SANITIZE=ON
cmake --build build/kernel-thread-sanitized -j "$jobs"
echo "== kernel tests of the worker threads (ThreadSanitizer)"
ctest --test-dir build/kernel-thread-sanitized --output-on-failure -j "$jobs" -R 'WorkerPool|Bands'

# The kernel cross-built for aarch64 and run under emulation.
bash "$ROOT/scripts/test_aarch64.sh"

# The aarch64 wheel, cross-built from the working tree as build_wheels.sh
# builds the release one, and the module's tests on it in an arm64 userland
# under emulation.
bash "$ROOT/scripts/build_wheels.sh" --worktree "$ROOT/build/test-wheel-aarch64" --arch aarch64
arm_wheels=("$ROOT"/build/test-wheel-aarch64/*.whl)
TEST_WHEEL_FROM=${arm_wheels[0]} bash "$ROOT/scripts/test_wheel_aarch64.sh"

echo "== fuzzing remosaic_plane for ${FUZZ_SECONDS:-60} s"
CXX=clang++ configure build/kernel-fuzz -S kernel -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREMOSAIC_FUZZ=ON -DREMOSAIC_KERNEL_TESTS=OFF
cmake --build build/kernel-fuzz -j "$jobs"
rm -rf build/fuzz-corpus && mkdir -p build/fuzz-corpus build/fuzz-artifacts
fuzz_status=0
build/kernel-fuzz/fuzz/fuzz_remosaic_plane -max_total_time="${FUZZ_SECONDS:-60}" -max_len=8200 \
  -artifact_prefix=build/fuzz-artifacts/ build/fuzz-corpus kernel/fuzz/corpus \
  >build/fuzz.log 2>&1 || fuzz_status=$?
if [ "$fuzz_status" -ne 0 ]; then
  tail -n 40 build/fuzz.log >&2
  echo "the fuzzer found a failure (exit $fuzz_status): see build/fuzz-artifacts/" >&2
  exit 1
fi
grep -E '^Done' build/fuzz.log

# The GStreamer element: built, and its gst-check tests run (pytest runs pipelines through it).
bash "$ROOT/scripts/test_gstreamer.sh"

# A missing dependency of the test extra fails the run instead of skipping.
export REMOSAIC_REQUIRE_TEST_DEPS=1
run_pytest() {
  local status=0
  "$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider tests "$@" || status=$?
  if [ "$status" -eq 5 ]; then echo "pytest collected no tests" >&2; fi
  return "$status"
}

# The tests that compare every sample with the reference, on each vector
# path the default run did not take.
BIT_EXACT_TESTS=(tests/test_differential.py tests/test_remosaic_into.py tests/test_properties.py tests/test_subtract_ir.py
  tests/test_remosaic_corrected.py)
run_bit_exact_on_other_paths() {
  for path in "${simd_paths[@]:1}"; do
    echo "== bit-exactness tests on vector path $path"
    TAVIMOR_RGBIR_SIMD=$path "$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider "${BIT_EXACT_TESTS[@]}"
  done
}

echo "== pytest on the installed wheel"
# The project as the wheel put it into .venv, not a build of the tree.
"$ROOT/.venv/bin/python" - "$wheel" <<'PYEOF' || exit 1
import json, os, sys
from importlib.metadata import distribution
import tavimor_rgbir_remosaic as m, tavimor_rgbir_remosaic_cli as cli
url = json.loads(distribution("tavimor-rgbir-remosaic").read_text("direct_url.json") or "{}").get("url", "")
if not url.endswith("/" + os.path.basename(sys.argv[1])) or not all(p.startswith(sys.prefix + os.sep) for p in (m.__file__, cli.__file__)):
    sys.exit(f"the project in .venv is not the wheel {sys.argv[1]} ({url}; {m.__file__}, {cli.__file__})")
PYEOF
run_pytest "$@"
run_bit_exact_on_other_paths

# The module's tests with exactly the lowest NumPy the package declares, in a
# venv of their own with nothing else of the test extra but pytest and
# Hypothesis (scikit-image, OpenCV and the rest want newer NumPy releases).
MODULE_TESTS=("${BIT_EXACT_TESTS[@]}" tests/test_remosaic_call.py tests/test_bad_arguments.py tests/test_module_surface.py
  tests/test_ir_gains.py tests/test_ir_correction_reference.py tests/test_memory.py tests/test_threads.py tests/test_simd_path.py)
numpy_lowest=$("$ROOT/.venv/bin/python" -c '
import re, sys, tomllib
deps = tomllib.load(open(sys.argv[1], "rb"))["project"]["dependencies"]
print(next(re.fullmatch(r"numpy>=([0-9.]+)", d).group(1) for d in deps if d.startswith("numpy")))' "$ROOT/pyproject.toml")
echo "== the module's tests with NumPy $numpy_lowest"
lowest_venv="$ROOT/build/venv-numpy-lowest"
rm -rf "$lowest_venv"
"$("$ROOT/.venv/bin/python" -c 'import sys; print(sys._base_executable)')" -m venv "$lowest_venv"
CC=false CXX=false "$lowest_venv/bin/python" -m pip install -q --only-binary=:all: "$wheel" "numpy==$numpy_lowest" \
  "$(grep -o '"pytest[^"]*"' pyproject.toml | head -n 1 | tr -d '"')" "$(grep -o '"hypothesis[^"]*"' pyproject.toml | tr -d '"')"
"$lowest_venv/bin/python" -c 'import sys, numpy; sys.exit(numpy.__version__ != sys.argv[1])' "$numpy_lowest" \
  || { echo "the venv for the lowest NumPy has another NumPy" >&2; exit 1; }
"$lowest_venv/bin/python" -m pytest -q -p no:cacheprovider "${MODULE_TESTS[@]}"

echo "== pytest on the module built with AddressSanitizer and UndefinedBehaviorSanitizer"
configure build/module-sanitized -S . -DCMAKE_BUILD_TYPE=Debug -DREMOSAIC_SANITIZE=ON \
  -DPython_EXECUTABLE="$ROOT/.venv/bin/python" \
  -Dpybind11_DIR="$("$ROOT/.venv/bin/python" -m pybind11 --cmakedir)"
cmake --build build/module-sanitized -j "$jobs"
sanitized_module_dir="$ROOT/build/module-sanitized/python_module"
# Python itself links neither runtime: preload them so that ASan sees every
# allocation and can intercept C++ exceptions.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 REMOSAIC_UNDER_ASAN=1
export PYTHONPATH="$sanitized_module_dir"
"$ROOT/.venv/bin/python" -c "import sys, tavimor_rgbir_remosaic as m; sys.exit(not m.__file__.startswith(sys.argv[1]))" \
  "$sanitized_module_dir" || { echo "the sanitized module is not the one imported" >&2; exit 1; }
run_pytest "$@"
run_bit_exact_on_other_paths
