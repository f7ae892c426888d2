#!/usr/bin/env bash
# The kernel on 64-bit ARM: cross-builds it and its GoogleTest suite for
# aarch64 with Debian's cross compiler, checks that the 16-byte line code
# became NEON instructions, and runs the suite under the user-mode emulator.
# Installs what is missing first (from the machine's own suite). Run by
# test.sh; runs on its own too.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(uname -m)" = aarch64 ]; then
  echo "== aarch64: this machine is one; the kernel tests ran natively"
  exit 0
fi
source "$ROOT/scripts/setup/common.sh"
source "$ROOT/scripts/setup/apt.sh"
source "$ROOT/scripts/setup/tools.sh"
TOOLS="cmake aarch64" provide_tools

BUILD="$ROOT/build/aarch64"
TOOLCHAIN="$ROOT/kernel/cmake/aarch64-linux-gnu.cmake"
GTEST_PREFIX="$BUILD/googletest"
jobs="${JOBS:-$(nproc)}"
mkdir -p "$BUILD"
started=$SECONDS

# Output of each step is kept in a log and shown when the step fails.
step() { # LOG COMMAND...
  local log="$BUILD/$1.log"
  shift
  "$@" >"$log" 2>&1 || { tail -n 60 "$log" >&2; echo "failed: $* (whole output: $log)" >&2; return 1; }
}

echo "== GoogleTest for aarch64, from Debian's sources in /usr/src/googletest"
step gtest-configure cmake -S /usr/src/googletest -B "$BUILD/googletest-build" \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
step gtest-build cmake --build "$BUILD/googletest-build" -j "$jobs"
step gtest-install cmake --install "$BUILD/googletest-build"

echo "== kernel for aarch64"
step kernel-configure cmake -S "$ROOT/kernel" -B "$BUILD/kernel" \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DGTest_DIR="$(dirname "$(find "$GTEST_PREFIX" -name GTestConfig.cmake | head -n 1)")"
step kernel-build cmake --build "$BUILD/kernel" -j "$jobs"

# The portable vector path is the only one built for aarch64: its unit
# (path_portable.cpp) holds the row loops with their line functions inlined.
# Count each function's instructions on NEON vector registers (v0.16b,
# v3.8h, ...) and name the kinds.
echo "== NEON in the kernel's portable vector path"
object=$(find "$BUILD/kernel" -name 'path_portable.cpp.o' | head -n 1)
[ -n "$object" ] || { echo "no path_portable.cpp.o in $BUILD/kernel" >&2; exit 1; }
aarch64-linux-gnu-objdump -d -C --no-show-raw-insn "$object" >"$BUILD/kernel.disassembly"
awk '
  /^[0-9a-f]+ <.*>:$/ {
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
    next
  }
  name != "" && /^ +[0-9a-f]+:/ {
    total[name]++
    if ($0 ~ /[ \t,]v[0-9]+\.(16b|8b|8h|4h|4s|2s|2d)/) { neon[name]++; kinds[name] = kinds[name] (index(kinds[name] " ", " " $2 " ") ? "" : " " $2) }
  }
  END {
    for (f in total) { if (neon[f] > 0) { printf "%5d of %5d instructions on NEON registers (%s ) in %s\n", neon[f], total[f], kinds[f], f; with_neon++ } }
    if (length(total) == 0) { print "no function in the portable path'"'"'s disassembly" > "/dev/stderr"; exit 1 }
    if (with_neon == 0) { print "no NEON vector instruction in the portable path" > "/dev/stderr"; exit 1 }
  }' "$BUILD/kernel.disassembly"

echo "== kernel tests on aarch64, under $(basename "$(qemu_aarch64)")"
ctest --test-dir "$BUILD/kernel" --output-on-failure -j "$jobs"
echo "aarch64: built and tested in $((SECONDS - started)) s"
