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
