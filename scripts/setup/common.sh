# Sourced by scripts/setup.sh and scripts/test_aarch64.sh: messages, logged
# commands, root. Needs ROOT (the project's folder).
LOGS="$ROOT/build/setup"
mkdir -p "$LOGS"
CODENAME=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

say() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: %s\n' "$*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Runs a command with its output in a log file, and shows that output when
# the command fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 80 "$log" >&2
    printf 'setup: failed: %s (whole output: %s)\n' "$*" "$log" >&2
    return 1
  fi
}

# The wheel a test script takes: TEST_WHEEL_FROM when set, else the one wheel
# for ARCH (x86_64 or aarch64) in dist/. Prints its absolute path; dies when
# there is none or more than one. LABEL names the kind in the message.
wheel_to_test() { # ARCH LABEL
  local found wheel
  if [ -n "${TEST_WHEEL_FROM:-}" ]; then
    wheel=$(cd "$(dirname "$TEST_WHEEL_FROM")" && pwd)/$(basename "$TEST_WHEEL_FROM")
  else
    shopt -s nullglob
    found=("$ROOT"/dist/*-manylinux_*_"$1".whl)
    shopt -u nullglob
    [ "${#found[@]}" -eq 1 ] || die "dist/ holds ${#found[@]} $2 wheels, not one: run scripts/build_wheels.sh, or name one in TEST_WHEEL_FROM"
    wheel=${found[0]}
  fi
  [ -f "$wheel" ] || die "no wheel at $wheel"
  printf '%s\n' "$wheel"
}
