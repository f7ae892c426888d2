# Sourced by scripts/setup.sh: the project and its extras, installed into
# .venv, built from source or from the wheel in PROJECT_WHEEL. Needs ROOT,
# VENV and EXTRAS.

# pip rebuilds a local project on every install; skip it when the sources
# and the extra are those of the last install into this .venv. Folders that
# go into no wheel (tests, scripts, ...) do not count.
STAMP="$VENV/.project-installed"
source_hash() {
  "$VENV/bin/python" -I - "$ROOT" <<'PYEOF'
import hashlib, os, subprocess, sys
root = sys.argv[1]
skip = {".git", ".venv", ".python", "build", "out", "__pycache__", ".pytest_cache", ".hypothesis", ".mypy_cache"}
try:
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout.decode().split("\0")
except (OSError, subprocess.CalledProcessError):
    listed = [os.path.relpath(os.path.join(d, f), root) for d, dirs, files in os.walk(root)
              for f in files if not dirs.__setitem__(slice(None), [x for x in dirs if x not in skip])]
not_built = ("tests/", "scripts/", "benchmarks/", "examples/", "docs/", ".ci/", "gstreamer/")
digest = hashlib.sha256()
for name in sorted(n for n in listed if n and not n.startswith(not_built)):
    path = os.path.join(root, name)
    if os.path.isfile(path):
        digest.update(name.encode() + b"\0")
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
print(digest.hexdigest())
PYEOF
}

# A built wheel (PROJECT_WHEEL) counts as its own file's contents.
wheel_hash() { printf 'wheel %s\n' "$(sha256sum "$1" | cut -d' ' -f1)"; }

# Installs PROJECT_WHEEL and the requirements of its extra, with no compiler
# to be had (CC/CXX=false) and nothing built from source: as on a machine
# that has none. The wheel replaces whatever build of the same version is there.
install_wheel() { # WHEEL EXTRAS
  say "installing $(basename "$1") with extra [$2] into .venv"
  CC=false CXX=false "$VENV/bin/python" -m pip install -q --only-binary=:all: --no-deps --force-reinstall "$1"
  CC=false CXX=false "$VENV/bin/python" -m pip install -q --only-binary=:all: "$1[$2]"
}

install_project() {
  local hash installed_hash='' installed_extras='' missing_extras=() wanted_extras=() e name
  if [ -n "${PROJECT_WHEEL:-}" ]; then
    [ -f "$PROJECT_WHEEL" ] || die "PROJECT_WHEEL=$PROJECT_WHEEL: no such file"
    hash=$(wheel_hash "$PROJECT_WHEEL")
  else
    hash=$(source_hash)
  fi
  if [ -f "$STAMP" ]; then { read -r installed_hash; read -r installed_extras; } <"$STAMP" || true; fi
  IFS=, read -r -a wanted_extras <<<"$EXTRAS"
  for e in "${wanted_extras[@]}"; do
    [[ " $installed_extras " == *" $e "* ]] || missing_extras+=("$e")
  done
  if [ "$hash" = "$installed_hash" ] && [ "${#missing_extras[@]}" -eq 0 ]; then
    say "the project in .venv is up to date (sources unchanged)"
  elif [ "$hash" = "$installed_hash" ]; then
    # Same build, another extra: only its requirements are missing.
    name=$("$VENV/bin/python" -I -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], "rb"))["project"]["name"])' \
      "$ROOT/pyproject.toml")
    say "installing the requirements of extra [$EXTRAS] into .venv"
    "$VENV/bin/python" -m pip install -q "$name[$EXTRAS]"
    printf '%s\n%s\n' "$hash" "$installed_extras ${missing_extras[*]}" >"$STAMP"
  elif [ -n "${PROJECT_WHEEL:-}" ]; then
    rm -f "$STAMP"
    install_wheel "$PROJECT_WHEEL" "$EXTRAS"
    printf '%s\n%s\n' "$hash" "${wanted_extras[*]}" >"$STAMP"
  else
    say "building and installing the project with extra [$EXTRAS] into .venv"
    rm -f "$STAMP"
    "$VENV/bin/python" -m pip install -q "$ROOT[$EXTRAS]"
    printf '%s\n%s\n' "$hash" "${wanted_extras[*]}" >"$STAMP"
  fi
}
