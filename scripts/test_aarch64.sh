#!/usr/bin/env bash
# The kernel on 64-bit ARM: cross-builds it and its GoogleTest suite for
# aarch64 with Debian's cross compiler, checks that its row loops became
# their NEON vector forms, and runs the suite under the user-mode emulator.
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
# NEON registers alone prove little: GCC at -O3 puts any 16-byte code on
# them, and vectorises some of the scalar forms by itself. So each row loop,
# for each sample type, must show an instruction that only its explicit
# vector form produces, and that the scalar forms lack even when vectorised:
# - the Bayer rows: a left shift of pair lanes by half a lane less one bit
#   (shl v.8h #7 for 8-bit samples, shl v.4s #15 for 16-bit), which takes a
#   red site's mean into the high half of its lane (bayer_lines.h,
#   row_pair_block); the scalar lines never shift left;
# - the infrared subtraction: a signed maximum on pair lanes (smax v.8h,
#   v.4s), the clamp to black of its vector form, which works in signed
#   lanes (ir_subtract_rows.h); the scalar form is unsigned;
# - the fused remosaic's row correction (corrected_rows.h): the same signed
#   maximum, its clamp to black; its scalar form (corrected_raw_sample,
#   which also serves the frame's edges) is unsigned too.
echo "== NEON in the kernel's portable vector path"
object=$(find "$BUILD/kernel" -name 'path_portable.cpp.o' | head -n 1)
[ -n "$object" ] || { echo "no path_portable.cpp.o in $BUILD/kernel" >&2; exit 1; }
aarch64-linux-gnu-objdump -d -C --no-show-raw-insn "$object" >"$BUILD/kernel.disassembly"
awk '
  /^[0-9a-f]+ <.*>:$/ {
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
    loop = name ~ /corrected_rows::/ ? "row correction" : name ~ /subtract/ ? "subtraction" : name ~ /rows|bayer_/ ? "Bayer rows" : ""
    type = name ~ /<unsigned char/ ? "8-bit" : name ~ /<unsigned short/ ? "16-bit" : ""
    next
  }
  loop != "" && type != "" && /^ +[0-9a-f]+:/ {
    key = loop ", " type " samples"
    total[key]++
    if ($0 ~ /[ \t,]v[0-9]+\.(16b|8b|8h|4h|4s|2s|2d)/) neon[key]++
    if (loop == "Bayer rows" && $0 ~ /\tshl\tv[0-9]+\.(8h|4s), v[0-9]+\.(8h|4s), #(7|15)$/) marks[key]++
    if (loop != "Bayer rows" && $0 ~ /\tsmax\tv[0-9]+\.(8h|4s),/) marks[key]++
  }
  END {
    n = split("Bayer rows, 8-bit samples|Bayer rows, 16-bit samples|subtraction, 8-bit samples|subtraction, 16-bit samples|" \
              "row correction, 8-bit samples|row correction, 16-bit samples", want, "|")
    for (i = 1; i <= n; i++) {
      k = want[i]
      printf "%-32s %5d of %5d instructions on NEON registers, %3d of the vector form'"'"'s own\n", k ":", neon[k], total[k], marks[k]
      if (marks[k] == 0) { print "portable path, " k ": none of the vector form'"'"'s instructions; the row loop is scalar code" > "/dev/stderr"; failed = 1 }
    }
    exit failed
  }' "$BUILD/kernel.disassembly"

echo "== kernel tests on aarch64, under $(basename "$(qemu_aarch64)")"
ctest --test-dir "$BUILD/kernel" --output-on-failure -j "$jobs"
echo "aarch64: built and tested in $((SECONDS - started)) s"
