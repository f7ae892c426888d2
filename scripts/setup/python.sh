# Sourced by scripts/setup.sh: finding or providing CPython $PY_MINOR and
# making .venv from it. Needs ROOT, PY_MINOR, VENV and OWN_PREFIX.

# Prints "version prefix" of a usable interpreter, or "unusable: why".
# Its argument is the minor version wanted, "3.13".
PY_CHECK='
import os, sys, sysconfig
def unusable(why):
    print("unusable:", why)
    sys.exit(1)
wanted = sys.argv[1]
if sys.implementation.name != "cpython" or "%d.%d" % sys.version_info[:2] != wanted:
    unusable(f"it is {sys.implementation.name} {sys.version.split()[0]}, not CPython {wanted}")
if sysconfig.get_config_var("Py_GIL_DISABLED"):
    unusable("it is the free-threaded build")
header = os.path.join(sysconfig.get_path("include"), "Python.h")
if not os.path.isfile(header):
    unusable(f"it has no headers ({header} is missing)")
try:
    import venv, ensurepip
    ensurepip.version()
except Exception as e:
    unusable(f"it has no working venv ({type(e).__name__}: {e})")
print(sys.version.split()[0], os.path.realpath(sys.base_prefix))
'
check_python() { "$1" -I -c "$PY_CHECK" "$PY_MINOR"; }

PY='' PY_VERSION='' PY_PREFIX='' REASON=''
try_python() { # PATH: sets PY, PY_VERSION, PY_PREFIX, or REASON
  local out
  if [ ! -x "$1" ]; then REASON="it is not there"; return 1; fi
  if out=$(check_python "$1" 2>&1); then
    PY=$1
    # The prefix is the rest of the line: it may hold spaces.
    PY_VERSION=${out%% *} PY_PREFIX=${out#* }
    return 0
  fi
  case "$out" in
    unusable:*) REASON=${out#unusable: } ;;
    *) REASON="it does not run ($(printf '%s' "$out" | head -n 1))" ;;
  esac
  return 1
}

# The first that works of $PYTHON, python$PY_MINOR on PATH, pyenv's
# $PY_MINOR.x (newest first), Debian's /usr/bin/python$PY_MINOR and the
# project's own build; it says which it took and why it passed over others.
find_python() {
  local py what
  if [ -n "${PYTHON:-}" ]; then
    py=$(command -v "$PYTHON" || echo "$PYTHON")
    try_python "$py" && { say "Python: $PY (CPython $PY_VERSION, from \$PYTHON)"; return 0; }
    die "not using PYTHON=$PYTHON: $REASON"
  fi
  local candidates=() pyenv_versions=()
  py=$(command -v "python$PY_MINOR" || true)
  [ -z "$py" ] || candidates+=("$py|python$PY_MINOR on PATH")
  mapfile -t pyenv_versions < <(compgen -G "${PYENV_ROOT:-$HOME/.pyenv}/versions/$PY_MINOR.*" | sort -V -r)
  for py in "${pyenv_versions[@]}"; do
    candidates+=("$py/bin/python$PY_MINOR|pyenv")
  done
  candidates+=("/usr/bin/python$PY_MINOR|Debian's python$PY_MINOR")
  [ ! -e "$OWN_MARKER" ] || candidates+=("$OWN_PREFIX/bin/python$PY_MINOR|the project's own build in .python/$PY_MINOR")
  for py in "${candidates[@]}"; do
    what=${py#*|} py=${py%%|*}
    if try_python "$py"; then
      say "Python: $PY (CPython $PY_VERSION, $what)"
      return 0
    fi
    [ "$REASON" = "it is not there" ] || say "not using $py ($what): $REASON"
  done
  return 1
}

# Debian's packages where the suite has them; Debian 12's has no 3.13, so
# there the project builds its own (own_python.sh).
provide_python() {
  say "no CPython $PY_MINOR with headers and venv found"
  if [ "$CODENAME" = bookworm ]; then
    build_own_python
    try_python "$OWN_PREFIX/bin/python$PY_MINOR" || die "the CPython built in .python/$PY_MINOR is unusable: $REASON"
    say "Python: $PY (CPython $PY_VERSION, the project's own build in .python/$PY_MINOR)"
  else
    local need
    need=$(missing_packages "python$PY_MINOR" "python$PY_MINOR-dev" "python$PY_MINOR-venv")
    # shellcheck disable=SC2086
    [ -z "$need" ] || apt_install $need
    try_python "/usr/bin/python$PY_MINOR" || die "/usr/bin/python$PY_MINOR is unusable: $REASON"
    say "Python: $PY (CPython $PY_VERSION, Debian's python$PY_MINOR)"
  fi
}

# An existing .venv is used as it is when it works, unless $PYTHON asks for
# an interpreter; VENV_PREFIX is then the interpreter it was made from.
VENV_PREFIX=''
venv_usable_as_is() {
  local info
  if [ -x "$VENV/bin/python" ] && info=$(check_python "$VENV/bin/python" 2>/dev/null); then
    VENV_PREFIX=${info#* }
    if [ -z "${PYTHON:-}" ]; then
      say "Python: .venv (CPython ${info%% *} from $VENV_PREFIX)"
      return 0
    fi
  fi
  return 1
}

# Makes .venv from $PY, keeping a working one made from the same interpreter.
make_venv() {
  if [ -n "$VENV_PREFIX" ] && [ "$VENV_PREFIX" = "$PY_PREFIX" ]; then
    say "keeping .venv (made from the same interpreter)"
    return 0
  fi
  [ ! -e "$VENV" ] || say "replacing .venv"
  rm -rf "$VENV"
  say "creating .venv"
  logged "$LOGS/venv.log" "$PY" -m venv "$VENV"
}
